/*
 * Runs a Python script inside the embedded interpreter and turns the way it ended into a process
 * exit status. run_path sets sys.argv and hands the file to runpy; a Python exception goes through
 * exit_status, and with or without one the Python streams are flushed before the status is
 * returned.
 */
#include "app/script/run_path.h"

#include "app/script/interpreter.h"

#include <pybind11/embed.h>

namespace py = pybind11;

namespace lumetra::script {

namespace {

int exit_status(const py::error_already_set& e) {
    if (!e.matches(PyExc_SystemExit)) {
        // An exception may lack a traceback, and pybind11 cannot pass a null object as an
        // argument, so None stands in.
        auto or_none = [](const py::object& o) { return o ? o : py::object(py::none()); };
        py::module_::import("traceback")
            .attr("print_exception")(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
        return 1;
    }
    py::object code = e.value().attr("code");
    if (code.is_none()) return 0;
    if (PyLong_Check(code.ptr())) return code.cast<int>();
    py::print(code, py::arg("file") = py::module_::import("sys").attr("stderr"));
    return 1;
}

// Errors are dropped, for instance when the script closed sys.stdout or set it to None, so the
// status already worked out still reaches the caller.
void flush_python_streams() {
    try {
        py::module_ sys = py::module_::import("sys");
        sys.attr("stdout").attr("flush")();
        sys.attr("stderr").attr("flush")();
    } catch (py::error_already_set&) {
    }
}

}  // namespace

int run_path(const std::vector<std::string>& argv) {
    start_interpreter();
    py::gil_scoped_acquire gil;
    int code = 0;
    try {
        py::list py_argv;
        for (const auto& a : argv) py_argv.append(a);
        py::module_::import("sys").attr("argv") = py_argv;
        py::module_::import("runpy").attr("run_path")(argv.at(0), py::arg("run_name") = "__main__");
    } catch (py::error_already_set& e) {
        code = exit_status(e);
    }
    flush_python_streams();
    return code;
}

}  // namespace lumetra::script
