#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace lumetra::script {

// Where in a theme author's own files a Python error arose, as
// "file.py:LINE": the place a syntax error names, else the innermost
// traceback frame outside the interpreter's library folders (the host's
// modules, the standard library, Pillow). "" when no such frame exists.
// Needs the GIL; never raises.
std::string error_location(const pybind11::error_already_set& error);

}  // namespace lumetra::script
