#pragma once

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Hands a Python object to a background thread that drops it under the
// GIL: for threads that must not wait for the GIL, which a stuck script may
// hold for good.
void release_later(pybind11::object* p);

// Deleter for Python objects that C++ records hold through smart pointers.
// A thread that holds the GIL drops the object at once; any other thread
// (the GUI thread above all) never waits for the GIL here and leaves the
// object to the background thread. Once the interpreter is gone the
// reference is simply abandoned.
struct GilDeleter {
    void operator()(pybind11::object* p) const {
        if (!p) return;
        if (!Py_IsInitialized()) {
            p->release();
            delete p;
        } else if (PyGILState_Check()) {
            delete p;
        } else {
            release_later(p);
        }
    }
};

}  // namespace lumetra::script
