/*
 * Looks up a helper in the absolute folders of PATH and runs one with its output captured through
 * a pipe. A single thread does everything after the start: each round empties the pipe, waits a
 * short slice for the exit, then looks at the deadline. Draining has to go on while the child
 * runs, since a child facing a full pipe blocks in its write and would not exit. The bytes are
 * converted to UTF-8 only at the end, so a character split between two reads stays whole.
 */
#include "app/platform/child_process.h"

#include "app/platform/clock.h"

#include "app/platform/win_text.h"

#include <algorithm>
#include <vector>

namespace lumetra::platform {

namespace {

constexpr std::size_t OUTPUT_LIMIT_BYTES = 4u << 20;
// A real wait, even when `clock` is a fake: it bounds how late a passed deadline is noticed. New
// output does not end it early, so it also paces the draining.
constexpr DWORD WAIT_SLICE_MS = 5;
constexpr DWORD PIPE_BUFFER_BYTES = 64 * 1024;

// One argument as the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        // Backslashes are counted before they are written because their meaning depends on what
        // follows: they are literal unless a quote comes next.
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Doubles the run and adds one to escape the quote itself: one backslash before a
            // quote becomes three.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// Takes what the pipe holds now without blocking; false once it is broken.
bool drain(HANDLE pipe, std::string& out) {
    char buf[4096];
    for (;;) {
        // Asks first, since ReadFile on an empty pipe would block until the child writes, possibly
        // past the deadline.
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(available, sizeof buf);
        if (!::ReadFile(pipe, buf, want, &got, nullptr) || got == 0) return false;
        // Past the limit, bytes are still read but thrown away, so the child does not stall. With
        // 100 bytes of room and 4096 read, 100 are kept.
        const std::size_t room = OUTPUT_LIMIT_BYTES - std::min(out.size(), OUTPUT_LIMIT_BYTES);
        out.append(buf, std::min<std::size_t>(got, room));
    }
}

// Owns one kernel handle. Failure shows as null from some calls and INVALID_HANDLE_VALUE from
// CreateFileW; both are stored as null, so one test of get() covers them.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : _h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return _h; }
    // For calls that fill in a handle. Use it on an empty Handle only: one already held would be
    // overwritten without being closed.
    HANDLE* out() { return &_h; }
    void reset() {
        if (_h) ::CloseHandle(_h);
        _h = nullptr;
    }

private:
    HANDLE _h;
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    // A separator or drive colon could lead the joined path out of the PATH folder, so only bare
    // names pass.
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    std::wstring file = wide(name);
    if (file.find(L'.') == std::wstring::npos) file += L".exe";

    // The first call returns the size with the terminator, the second the length without it: for
    // C:\bin, 7 and then 6. A `len` of `needed` or more means that PATH grew in between, which
    // counts as not found.
    const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring path(needed, L'\0');
    const DWORD len = ::GetEnvironmentVariableW(L"PATH", path.data(), needed);
    if (len == 0 || len >= needed) return std::nullopt;
    path.resize(len);

    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = path.find(L';', start);
        std::wstring dir = path.substr(start, semi == std::wstring::npos ? semi : semi - start);
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
            dir = dir.substr(1, dir.size() - 2);
        // Only absolute entries ("C:\..." or "\\server\share\..."): a relative
        // one, like the working folder that CreateProcess would otherwise try
        // first, depends on where the program was started.
        const std::filesystem::path folder(dir);
        if (!dir.empty() && folder.is_absolute()) {
            const std::filesystem::path candidate = folder / file;
            const DWORD attrs = ::GetFileAttributesW(candidate.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return candidate;
        }
        if (semi == std::wstring::npos) break;
        start = semi + 1;
    }
    return std::nullopt;
}

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      double timeout_s, Clock& clock) {
    ChildResult result;
    // From here until the process has started, every early return leaves the outcome at
    // not_started.
    if (!program.is_absolute()) return result;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inheritable, PIPE_BUFFER_BYTES))
        return result;
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
    Handle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_in.get() || !null_err.get()) return result;

    // Only these three handles reach the child. Without the list, a child
    // started at the same moment by another thread could inherit our pipe's
    // write end and keep it open long after our child is gone.
    HANDLE inherited[3] = {null_in.get(), write_end.get(), null_err.get()};
    // The attribute list keeps a pointer to `inherited`, so that array must outlive it. This first
    // call is expected to fail and only reports the size needed.
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return result;
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_err.get();
    startup.lpAttributeList = attributes;

    // argv[0] is parsed without backslash escapes; a path holds no quotes.
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    for (const auto& arg : args) command_line += L" " + quote_argument(wide(arg));

    // A job, so that a time-out also ends whatever the child started.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Closing the last job handle ends whatever is still in the job, so helpers left behind by
        // the child also end when this function returns after a normal exit.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
    }

    // Taken before the start, so creating the process counts too: at 100.0 with a time-out of 2.5
    // the deadline is 102.5.
    const double deadline = clock.monotonic_s() + timeout_s;
    PROCESS_INFORMATION info{};
    // CREATE_NO_WINDOW: a console program started from a GUI process would
    // otherwise flash a console window on every run.
    const BOOL started =
        ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                             EXTENDED_STARTUPINFO_PRESENT,
                         nullptr, nullptr, &startup.StartupInfo, &info);
    ::DeleteProcThreadAttributeList(attributes);
    // While this process held its own copy of the write end, drain would never see the pipe break.
    write_end.reset();
    null_in.reset();
    null_err.reset();
    if (!started) return result;

    Handle process(info.hProcess);
    // The child is still suspended here, so it cannot start a process outside the job. If the
    // assignment fails, a time-out ends the child alone.
    const bool in_job = job.get() && ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);

    std::string raw;
    bool pipe_open = true;
    for (;;) {
        if (pipe_open) pipe_open = drain(read_end.get(), raw);
        if (::WaitForSingleObject(process.get(), WAIT_SLICE_MS) == WAIT_OBJECT_0) {
            // Picks up output written between the last drain and the exit. A grandchild holding
            // the pipe open does not delay this, as drain returns once the pipe is empty.
            if (pipe_open) drain(read_end.get(), raw);
            DWORD code = 0;
            ::GetExitCodeProcess(process.get(), &code);
            result.outcome = ChildResult::Outcome::exited;
            // Codes above the int range turn negative: 0xC0000005 gives -1073741819.
            result.exit_code = static_cast<int>(code);
            break;
        }
        // Checked after the exit, so a child that finished during the last slice counts as exited
        // even if the deadline has passed.
        if (clock.monotonic_s() >= deadline) {
            if (in_job) {
                ::TerminateJobObject(job.get(), 1);
            } else {
                ::TerminateProcess(process.get(), 1);
            }
            ::WaitForSingleObject(process.get(), 5000);
            // `exit_code` stays -1, and the output gathered so far is still returned.
            result.outcome = ChildResult::Outcome::timed_out;
            break;
        }
    }
    result.output = utf8(wide(raw, CP_ACP));
    return result;
}

}  // namespace lumetra::platform
