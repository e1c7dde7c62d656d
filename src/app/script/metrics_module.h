#pragma once

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Fills `app.core.metrics`: SysSnapshot with its fields as attributes.
void bind_metrics(pybind11::module_& m);

}  // namespace lumetra::script
