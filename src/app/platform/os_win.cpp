#include "app/platform/os.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace lumetra::platform {

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::error_code ec;
    auto p = std::filesystem::canonical(std::filesystem::path(buf), ec);
    return ec ? std::filesystem::path(buf) : p;
}

const char* line_break() { return "\r\n"; }

}  // namespace lumetra::platform
