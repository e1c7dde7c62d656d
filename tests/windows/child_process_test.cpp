// Helper programs started without a console window, with a time-out that is
// measured on the injected clock, and PATH look-up, against the stand-in.
#include "app/platform/child_process.h"
#include "app/platform/clock.h"
#include "win_test_support.h"

#include <cstdio>
#include <fstream>

namespace lumetra {
namespace {

using namespace wintest;
using Outcome = platform::ChildResult::Outcome;

// Time that never passes: a test that wants no time-out gets none, however
// slowly Wine starts the child.
struct StandingClock final : Clock {
    double monotonic_s() override { return 100.0; }
    void sleep_s(double) override {}
};

platform::ChildResult run_standin(const std::vector<std::string>& args) {
    StandingClock clock;
    return platform::run_child(standin_path(), args, 1.5, clock);
}

// The stand-in's "echo" spelling of one argument.
std::string echoed(const std::string& utf8_arg) {
    std::string out = "[";
    for (const wchar_t c : wide(utf8_arg)) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "]\n";
}

// Whether the process has ended, allowing a moment for a kill to take
// effect. One still running is ended here, so that a failing test leaves
// nothing behind that holds CTest's output open.
bool ended_else_kill(DWORD pid) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    if (!process) return true;  // already gone and reaped
    if (WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0) return true;
    TerminateProcess(process.get(), 1);
    return false;
}

TEST(ChildProcess, ArgumentsArriveAsTheyWereGiven) {
    // Each as the C runtime's parser hands it to the program's main.
    const std::vector<std::string> args = {
        "plain",
        "with blank",
        "",
        "tab\there",
        "say \"hi\"",
        "C:\\Program Files\\",
        "ends with \\",
        "\\\\server\\share",
        "a\\\\\"b",
        "--query-gpu=name,utilization.gpu,temperature.gpu,clocks.gr,fan.speed",
        "--format=csv,noheader,nounits",
        "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x96\xA5",
    };
    std::vector<std::string> command = {"echo"};
    command.insert(command.end(), args.begin(), args.end());
    const auto r = run_standin(command);
    ASSERT_EQ(r.outcome, Outcome::exited);
    EXPECT_EQ(r.exit_code, 0);
    std::string expected;
    for (const auto& a : args) expected += echoed(a);
    EXPECT_EQ(r.output, expected);
}

TEST(ChildProcess, ExitCodesAndOutput) {
    const struct {
        const char* code;
        int exit_code;
        bool succeeded;
    } cases[] = {
        {"0", 0, true},
        {"3", 3, false},
        {"255", 255, false},
        {"0xC0000005", static_cast<int>(0xC0000005u), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto r = run_standin({"exit", c.code, "GeForce RTX 4090, 12, 41, 210, 30"});
        EXPECT_EQ(r.outcome, Outcome::exited);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.succeeded(), c.succeeded);
        EXPECT_EQ(r.output, "GeForce RTX 4090, 12, 41, 210, 30\n") << "standard error left out";
    }
}

// Console tools print in the ANSI code page; the caller gets UTF-8.
TEST(ChildProcess, OutputIsConvertedFromTheAnsiCodePage) {
    const std::wstring text = L"caf\u00E9 25\u00B0C";
    BOOL lossy = FALSE;
    char probe[64];
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, probe, sizeof probe, nullptr, &lossy);
    if (lossy) GTEST_SKIP() << "code page " << GetACP() << " cannot hold the sample text";
    const auto r = run_standin({"ansi", utf8(text)});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "caf\u00E9 25\u00B0C") << "UTF-8";
}

TEST(ChildProcess, LargeOutputIsCappedWithoutBlockingTheChild) {
    // Far more than the pipe holds: the child only finishes if it is read.
    const auto r = run_standin({"flood", std::to_string(5u << 20)});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), std::size_t(4) << 20);
    EXPECT_EQ(r.output.find_first_not_of('x'), std::string::npos);
}

// Started with CREATE_NO_WINDOW, a console program gets a console of its own
// that has no window: it neither shares the caller's console nor shows one.
TEST(ChildProcess, ChildHasAConsoleWithoutWindow) {
    const auto r = run_standin({"console"});
    ASSERT_TRUE(r.succeeded()) << r.output;
    EXPECT_EQ(r.output, "own_console=1 window=0\n");
}

// A grandchild that inherited the output pipe outlives the child; the caller
// takes the child's exit and does not wait for the pipe to close.
TEST(ChildProcess, GrandchildHoldingTheOutputDoesNotDelayTheResult) {
    const auto r = run_standin({"spawn"});
    ASSERT_EQ(r.outcome, Outcome::exited);
    EXPECT_EQ(r.exit_code, 0);
    const DWORD grandchild = std::stoul(r.output);
    ASSERT_NE(grandchild, 0u);
    ended_else_kill(grandchild);
}

TEST(ChildProcess, TimeOutKillsTheChildAndWhatItStarted) {
    TempFolder folder;
    const std::filesystem::path id_file = folder.path() / L"ids.txt";
    const std::wstring event_name = unique_name(L"LumetraTest.Running");
    UniqueHandle running(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    ASSERT_TRUE(running);

    // The deadline is taken at the first reading. Then the clock stands just
    // short of it until the stand-in and its grandchild run, and reaches it
    // exactly: the time-out can only come from this clock, and only once there
    // is something to kill. Real time only guards against a stand-in that
    // never starts.
    constexpr double START_S = 50.0, TIMEOUT_S = 1.5;
    struct GatedClock final : Clock {
        HANDLE gate = nullptr;
        bool started = false;
        ULONGLONG started_ms = GetTickCount64();
        int reads_from_deadline = 0;
        double monotonic_s() override {
            if (!started) {
                started = true;
                return START_S;
            }
            if (WaitForSingleObject(gate, 0) == WAIT_OBJECT_0)
                return START_S + TIMEOUT_S + 0.001 * reads_from_deadline++;
            if (GetTickCount64() - started_ms > 30000) return START_S + 1000.0;
            return START_S + TIMEOUT_S - 0.001;
        }
        void sleep_s(double) override {}
    } clock;
    clock.gate = running.get();

    const auto r = platform::run_child(
        standin_path(), {"hang", utf8(event_name), utf8(id_file.wstring())}, TIMEOUT_S, clock);
    EXPECT_EQ(r.outcome, Outcome::timed_out);
    ASSERT_EQ(WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0)
        << "the guard, not the stand-in, ended the wait";
    EXPECT_EQ(clock.reads_from_deadline, 1) << "killed at the first look at the deadline";

    DWORD child = 0, grandchild = 0;
    std::ifstream(id_file) >> child >> grandchild;
    ASSERT_NE(child, 0u);
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(ended_else_kill(child));
    EXPECT_TRUE(ended_else_kill(grandchild)) << "the job ends what the child started";
}

TEST(ChildProcess, ProgramsThatCannotStart) {
    TempFolder folder;
    const std::filesystem::path not_a_program = folder.path() / L"notes.exe";
    std::ofstream(not_a_program) << "not a program";
    const std::filesystem::path cases[] = {
        folder.path() / L"missing.exe", not_a_program, folder.path(),
        LUMETRA_CHILD_STANDIN,  // relative: never searched for
    };
    for (const auto& program : cases) {
        SCOPED_TRACE(utf8(program.wstring()));
        StandingClock clock;
        const auto failed = platform::run_child(program, {"exit", "0", "x"}, 1.5, clock);
        EXPECT_EQ(failed.outcome, Outcome::not_started);
        EXPECT_FALSE(failed.succeeded());
        EXPECT_EQ(failed.output, "");
    }
}

// PATH as Windows spells it: ';'-separated, entries possibly quoted, ".exe"
// implied; relative entries and the working folder are never searched.
TEST(FindOnPath, OnlyAbsoluteFoldersInOrder) {
    TempFolder first(L"first"), second(L"second dir"), cwd(L"cwd");
    std::ofstream(second.path() / L"tool.exe") << "x";
    std::ofstream(cwd.path() / L"tool.exe") << "x";
    std::filesystem::create_directories(first.path() / L"tool.exe");  // a folder: passed over

    wchar_t old_cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, old_cwd);
    ASSERT_TRUE(SetCurrentDirectoryW(cwd.path().c_str()));
    const DWORD old_size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring old_path(old_size, L'\0');
    old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), old_size));

    const auto with_path = [&](const std::wstring& path, const std::string& name = "tool") {
        SetEnvironmentVariableW(L"PATH", path.c_str());
        auto found = platform::find_on_path(name);
        SetEnvironmentVariableW(L"PATH", old_path.c_str());
        return found;
    };
    const std::wstring a = first.path().wstring(), b = second.path().wstring();
    const auto in_b = second.path() / L"tool.exe";
    EXPECT_EQ(with_path(L";" + a + L";.;" + b), in_b);
    EXPECT_EQ(with_path(L"\"" + b + L"\";" + a), in_b) << "quoted entry";
    EXPECT_EQ(with_path(b, "tool.exe"), in_b);
    const auto any_case = with_path(b, "TOOL");
    ASSERT_TRUE(any_case) << "file names ignore case";
    EXPECT_TRUE(std::filesystem::equivalent(*any_case, in_b));
    EXPECT_EQ(with_path(L".;..\\" + cwd.path().filename().wstring() + L";" + a), std::nullopt)
        << "both relative entries name the working folder, which has the tool";
    EXPECT_EQ(with_path(L""), std::nullopt);
    EXPECT_EQ(with_path(b, ".\\tool"), std::nullopt);
    EXPECT_EQ(with_path(b, "C:tool"), std::nullopt);
    EXPECT_EQ(with_path(b, ""), std::nullopt);

    SetCurrentDirectoryW(old_cwd);
}

}  // namespace
}  // namespace lumetra
