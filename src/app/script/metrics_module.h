#pragma once

#include <pybind11/pybind11.h>

namespace lumetra {
struct SysSnapshot;
}

namespace lumetra::script {

// Fills `app.core.metrics`: SysSnapshot, a plain Python record whose fields
// are ordinary attributes (see metrics.py). Needs the GIL.
void bind_metrics(pybind11::module_& m);

// A new Python SysSnapshot holding the sample's values: `disks` as a list of
// (label, percent) tuples. Needs the GIL and bind_metrics first.
pybind11::object snapshot_to_py(const SysSnapshot& snap);

}  // namespace lumetra::script
