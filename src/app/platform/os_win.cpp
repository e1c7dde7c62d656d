#include "app/platform/os.h"

#include "app/platform/win_text.h"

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

const char* line_break() {
    return "\r\n";
}

bool running_on_windows() {
    return true;
}

std::string per_user_name(std::string_view name) {
    return std::string(name);
}

void set_dpi_awareness() {
    // System DPI aware (level 1). The shcore call exists from Windows 8.1 on;
    // only when it cannot be reached at all does user32's older call stand
    // in. Return values are ignored: an error such as "already set" must
    // not lead to the fallback.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwareness = HRESULT(WINAPI*)(int);
        if (auto fn = reinterpret_cast<SetAwareness>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
            fn(1);
            return;
        }
    }
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        using SetAware = BOOL(WINAPI*)();
        if (auto fn = reinterpret_cast<SetAware>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")))) {
            fn();
        }
    }
}

// Windows tells a program that the session ends through its windows
// (WM_QUERYENDSESSION), which Qt turns into commitDataRequest.
int termination_fd() {
    return -1;
}

void name_this_thread(const char* name) {
    // Looked up at run time: older systems have no SetThreadDescription.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    set_description(GetCurrentThread(), wide(name).c_str());
}

void drain_termination_fd() {}

// The system heap of Windows has no per-thread arenas to limit, and gives
// freed memory back by itself.
void limit_heap_arenas() {}

void release_free_heap() {}

}  // namespace lumetra::platform
