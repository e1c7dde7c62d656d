// A small console program that the Windows tests start in place of helper
// tools such as nvidia-smi. The first argument picks what it does:
//   echo ARGS...        one line "[arg]" per argument, non-ASCII as \uXXXX
//   exit CODE TEXT      TEXT on standard output, a line on standard error,
//                       then exit with CODE
//   ansi TEXT           TEXT in the ANSI code page, as console tools print
//   flood BYTES         BYTES bytes of output, then exit 0
//   console             whether it has a console of its own, and a window
//   spawn               start a sleeping grandchild that inherits standard
//                       output, print its process id, exit 0
//   hang EVENT FILE     start a sleeping grandchild, write both process ids
//                       to FILE, set the named event EVENT, then sleep
//   sleep               sleep until killed
//   autostart           Autostart::set_enabled(true) from where it runs
#include "app/platform/autostart.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>

namespace {

void write_to(DWORD which, const std::string& bytes) {
    const HANDLE out = GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                       nullptr) ||
            wrote == 0) {
            return;
        }
        done += wrote;
    }
}

void print(const std::string& bytes) {
    write_to(STD_OUTPUT_HANDLE, bytes);
}

std::string escaped(const std::wstring& arg) {
    std::string out;
    for (const wchar_t c : arg) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

std::string ansi(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Starts this program again with "sleep"; standard handles are inherited, as
// a real tool's helper would inherit them. Returns its process id, 0 on failure.
DWORD start_sleeper() {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"echo") {
        std::string out;
        for (int i = 2; i < argc; ++i) {
            out += '[';
            out += escaped(argv[i]);
            out += "]\n";
        }
        print(out);
        return 0;
    }
    if (mode == L"exit" && argc > 3) {
        print(escaped(argv[3]) + "\n");
        write_to(STD_ERROR_HANDLE, "standard error is not captured\n");
        return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
    }
    if (mode == L"ansi" && argc > 2) {
        print(ansi(argv[2]));
        return 0;
    }
    if (mode == L"flood" && argc > 2) {
        std::size_t left = std::wcstoul(argv[2], nullptr, 10);
        const std::string chunk(64 * 1024, 'x');
        while (left > 0) {
            const std::size_t n = left < chunk.size() ? left : chunk.size();
            print(chunk.substr(0, n));
            left -= n;
        }
        return 0;
    }
    if (mode == L"console") {
        DWORD processes[4] = {};
        const DWORD attached = GetConsoleProcessList(processes, 4);
        print("own_console=" + std::to_string(attached == 1 ? 1 : 0) +
              " window=" + std::to_string(GetConsoleWindow() ? 1 : 0) + "\n");
        return 0;
    }
    if (mode == L"spawn") {
        const DWORD sleeper = start_sleeper();
        print(std::to_string(sleeper) + "\n");
        return sleeper ? 0 : 1;
    }
    if (mode == L"hang" && argc > 3) {
        const DWORD sleeper = start_sleeper();
        const std::string ids =
            std::to_string(GetCurrentProcessId()) + " " + std::to_string(sleeper);
        const HANDLE file = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        DWORD wrote = 0;
        WriteFile(file, ids.data(), static_cast<DWORD>(ids.size()), &wrote, nullptr);
        CloseHandle(file);
        const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (!ready) return 3;
        SetEvent(ready);
        CloseHandle(ready);
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"sleep") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"autostart") {
        try {
            lumetra::Autostart::set_enabled(true);
            return 0;
        } catch (const std::exception& e) {
            print(std::string(e.what()) + "\n");
            return 1;
        }
    }
    print("unknown mode\n");
    return 64;
}
