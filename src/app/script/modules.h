#pragma once

#include "app/core/value.h"

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Builds the `app` package tree that theme scripts import (app.themes,
// app.themes.base, app.core.orientation, app.settings, ...) and registers
// every module in sys.modules. Needs the GIL; called once at start.
void register_app_modules();

// A Python value as the host's loosely typed Value: None, bool, int, float,
// str, list/tuple and dict map directly; objects that convert to an index
// or a float read as that number, anything else as its str().
Value value_from_py(pybind11::handle obj);

// Creates an empty module `name` in sys.modules and binds it as attribute
// `attr` on `parent`.
pybind11::module_ add_module(pybind11::module_& parent, const char* attr, const char* name);

}  // namespace lumetra::script
