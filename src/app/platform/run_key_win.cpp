#include "app/platform/run_key.h"

#include <windows.h>

#include <system_error>

namespace lumetra::platform {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Closes the key on every way out, also when a call in between fails.
class RunKey {
public:
    explicit RunKey(REGSAM access) {
        status_ = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &key_);
    }
    ~RunKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LONG status() const { return status_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    LONG status_;
};

[[noreturn]] void fail(LONG status, const char* what) {
    throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

}  // namespace

bool run_key_supported() { return true; }

void run_key_set(const std::string& name, const std::string& data) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) fail(key.status(), "RegOpenKeyEx");
    const std::wstring wname = widen(name);
    const std::wstring wdata = widen(data);
    const DWORD bytes = static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t));
    const LONG st = RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(wdata.c_str()), bytes);
    if (st != ERROR_SUCCESS) fail(st, "RegSetValueEx");
}

void run_key_delete(const std::string& name) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) fail(key.status(), "RegOpenKeyEx");
    const LONG st = RegDeleteValueW(key.get(), widen(name).c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) fail(st, "RegDeleteValue");
}

bool run_key_exists(const std::string& name) {
    RunKey key(KEY_READ);
    if (key.status() != ERROR_SUCCESS) return false;
    return RegQueryValueExW(key.get(), widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

std::string run_key_get(const std::string& name) {
    RunKey key(KEY_READ);
    if (key.status() != ERROR_SUCCESS) return {};
    const std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buf.data()), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    buf.resize(bytes / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return narrow(buf);
}

}  // namespace lumetra::platform
