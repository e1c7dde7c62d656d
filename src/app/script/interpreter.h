#pragma once

#include <string>

// The embedded Python interpreter that runs theme scripts.
//
// It is started once, on the GUI thread, from an isolated configuration
// pinned to the interpreter the program was built against; the starting
// thread then releases the GIL for good, and every call into Python takes
// it (pybind11::gil_scoped_acquire). Before any script runs, the `app`
// module tree that scripts import is registered in sys.modules.
namespace lumetra::script {

// Starts the interpreter if it is not running yet. Safe to call from any
// thread, but the first call should come from the GUI thread. Throws
// std::runtime_error when Python cannot start.
// The interpreter is never finalised: a thread that a theme left running
// would make that wait forever, so the program ends without it.
void start_interpreter();

// Gives the calling thread a Python thread state of its own that lasts until
// the thread ends. Otherwise each call from a thread that Python did not
// start makes a fresh state and drops it again, and with it all that
// scripts keep per thread (threading.local): a theme's reused frame would
// be made anew for every frame. Call it without holding the GIL, before
// taking it; after the first call on a thread it costs nothing. Ending the
// thread takes the GIL once more, to let the state go.
void keep_thread_state();

}  // namespace lumetra::script
