/*
 * Stores, removes and looks up string values under RUN_KEY in the current user's registry. Each
 * function opens the key afresh through RunKey, with only set access for writers and read access
 * for lookups, so no handle is shared between calls. A failed registry call makes the writers
 * throw std::system_error, while the lookups answer false or an empty string.
 */
#include "app/platform/run_key.h"

#include "app/platform/win_text.h"

#include <system_error>

namespace lumetra::platform {

namespace {

// Closes the key on every way out, also when a call in between fails.
class RunKey {
public:
    explicit RunKey(REGSAM access) {
        _status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &_key);
    }
    ~RunKey() {
        if (_status == ERROR_SUCCESS) RegCloseKey(_key);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LONG status() const { return _status; }
    HKEY get() const { return _key; }

private:
    HKEY _key = nullptr;
    LONG _status;
};

[[noreturn]] void fail(LONG status, const char* what) {
    throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

}  // namespace

bool run_key_supported() {
    return true;
}

void run_key_set(const std::string& name, const std::string& data) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) fail(key.status(), "RegOpenKeyEx");
    const std::wstring wname = wide(name);
    const std::wstring wdata = wide(data);
    // REG_SZ data is sized in bytes with its terminator: "abc" gives (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t));
    const LONG st = RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(wdata.c_str()), bytes);
    if (st != ERROR_SUCCESS) fail(st, "RegSetValueEx");
}

void run_key_delete(const std::string& name) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) fail(key.status(), "RegOpenKeyEx");
    const LONG st = RegDeleteValueW(key.get(), wide(name).c_str());
    // A value that is already gone counts as deleted, so deleting twice is no error.
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) fail(st, "RegDeleteValue");
}

bool run_key_exists(const std::string& name) {
    RunKey key(KEY_READ);
    if (key.status() != ERROR_SUCCESS) return false;
    // Asks for neither type nor data, so a value that is not REG_SZ exists here although
    // run_key_get returns empty for it.
    return RegQueryValueExW(key.get(), wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

std::string run_key_get(const std::string& name) {
    RunKey key(KEY_READ);
    if (key.status() != ERROR_SUCCESS) return {};
    const std::wstring wname = wide(name);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // The extra character covers an odd byte count: 7 bytes give 3 + 1 characters, room for 8.
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buf.data()), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    // Stored data may or may not end in a terminator, so the length is cut to what was read and
    // trailing nulls are then stripped.
    buf.resize(bytes / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return utf8(buf);
}

}  // namespace lumetra::platform
