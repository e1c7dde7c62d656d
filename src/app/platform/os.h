#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Small facts about the operating system that feature code needs without
// knowing which system it runs on. Plain C++, no Qt.
namespace lumetra::platform {

// Full path of the running executable, links resolved.
std::filesystem::path executable_path();

// The platform's line break for text files that users open ("\r\n" on Windows).
const char* line_break();

// Whether this build runs on Windows, for the few start-up defaults that
// only make sense there.
bool running_on_windows();

// A name for a system-wide object that belongs to the current user only.
// Windows keeps such names per session by itself and gets `name` as it is;
// elsewhere every user of the machine sees the same names, so the user's
// id is appended.
std::string per_user_name(std::string_view name);

// Asks the system to treat the process as system-DPI aware, where there is
// such a thing (Windows); the outcome is not reported.
void set_dpi_awareness();

// A descriptor that becomes readable when the session asks the process to
// end (SIGTERM, SIGINT, SIGHUP), so that the event loop can shut down in
// order; -1 where the system tells the program in another way.
int termination_fd();

// Reads away what the signals wrote to termination_fd(), so that its
// notifier calms down; one request to end may have sent several bytes.
void drain_termination_fd();

// Keeps the C heap of a program that runs for days small and its frames
// cheap. The C library may give every thread that allocates a heap of its
// own, and memory freed there stays with that heap, so each thread's
// busiest moment stays resident: two heaps serve all threads. Frame-sized
// blocks stay in the heaps, whose free memory goes back to the system only
// through release_free_heap, so that a frame never faults in fresh pages.
// Call it first thing in main, before any thread starts; it does nothing
// where the C library has no such heaps.
void limit_heap_arenas();

// Hands the C heap's free memory back to the system, after a burst of
// allocations that will not come back (start-up, finding the themes) and
// now and then while streaming. Takes about a millisecond. Does nothing
// where the C library has no such call.
void release_free_heap();

// Names the calling thread for profilers, debuggers and the system's task
// lists. Systems with a limit on the length (15 bytes on Linux) get the
// first bytes; a failure changes nothing.
void name_this_thread(const char* name);

}  // namespace lumetra::platform
