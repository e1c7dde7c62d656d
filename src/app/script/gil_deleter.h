#pragma once

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Deleter for Python objects that C++ records hold through smart pointers:
// the object is released under the GIL, on whichever thread drops the last
// copy. Once the interpreter is gone the reference is simply abandoned.
struct GilDeleter {
    void operator()(pybind11::object* p) const {
        if (!p) return;
        if (Py_IsInitialized()) {
            pybind11::gil_scoped_acquire gil;
            delete p;
        } else {
            p->release();
            delete p;
        }
    }
};

}  // namespace lumetra::script
