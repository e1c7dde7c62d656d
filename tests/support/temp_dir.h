#pragma once

// A fresh temporary folder for tests that link no Qt, removed with what it
// holds when the object goes, also when an assertion failed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace lumetra::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-XXXXXX").string();
        if (mkdtemp(pattern.data())) _path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string file_path(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

// The whole file, or nullopt-like empty with `ok` false when it cannot be read.
inline std::string read_text(const std::filesystem::path& path, bool* ok = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (ok) *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumetra::test
