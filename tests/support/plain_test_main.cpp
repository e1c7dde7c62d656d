// The main of the platform layer's tests, which link no Qt: every test runs
// with its home folder in a fresh temporary directory, removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string home = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX").string();
    if (!mkdtemp(home.data())) return 2;
    setenv("HOME", home.c_str(), 1);
    // Folders that would otherwise lead outside the temporary home (the
    // autostart entry, the user's themes).
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
