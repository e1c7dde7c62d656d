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

}  // namespace lumetra::script
