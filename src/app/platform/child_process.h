#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {
class Clock;
}

// Runs a helper program to completion with a time-out, without a console
// window, and captures what it prints. Plain C++, one file per system.
namespace lumetra::platform {

// Absolute path of the executable `name` in the folders listed in PATH, in
// their order. Empty and relative PATH entries are skipped, and the working
// folder is never searched: Windows would otherwise try it first, so a
// stray nvidia-smi.exe in whatever folder the program was started from
// would run. On Windows ".exe" is appended when `name` has no extension.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

struct ChildResult {
    enum class Outcome { exited, not_started, timed_out };
    Outcome outcome = Outcome::not_started;
    // The exit status when `outcome` is exited (128 + signal number when a
    // POSIX child died of a signal).
    int exit_code = -1;
    // Standard output as UTF-8; on Windows converted from the ANSI code page.
    std::string output;

    bool succeeded() const { return outcome == Outcome::exited && exit_code == 0; }
};

// Starts `program` (an absolute path; no PATH search happens here) with
// `args`, standard input and error tied to the null device, and waits for it
// for at most `timeout_s` seconds measured on `clock`. A child still running
// then is killed together with the processes it started, and reaped.
// Captured output beyond a few MiB is dropped.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      double timeout_s, Clock& clock);

}  // namespace lumetra::platform
