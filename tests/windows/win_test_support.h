#pragma once

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

// Helpers the Windows tests share. They call Win32 directly rather than the
// code under test, so that a fault there cannot hide itself.
namespace lumetra::wintest {

inline std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The running test executable as GetModuleFileNameW reports it.
inline std::wstring own_module_path() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return buf;
}

// The stand-in program, built next to the test executable.
inline std::filesystem::path standin_path() {
    return std::filesystem::path(own_module_path()).parent_path() / LUMETRA_CHILD_STANDIN;
}

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE h = nullptr) : _h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~UniqueHandle() {
        if (_h) CloseHandle(_h);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr; }

private:
    HANDLE _h;
};

// A name for a kernel object or folder that no other test, in this process or
// another one running at the same time, uses.
inline std::wstring unique_name(const std::wstring& stem) {
    static unsigned serial = 0;
    return stem + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++serial);
}

// A fresh folder under the prefix's temporary folder, named with `label` (which
// may hold blanks and non-ASCII characters), removed with its contents.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& label = L"lumetra") {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        _path = std::filesystem::path(base) / unique_name(label);
        std::filesystem::create_directories(_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

}  // namespace lumetra::wintest
