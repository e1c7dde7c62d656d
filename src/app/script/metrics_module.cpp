/*
 * Turns a C++ metrics sample into a Python SysSnapshot without running the class's own
 * constructor. bind_metrics runs the embedded Python source in the module and keeps the class,
 * object.__new__ and the field names in one static SnapshotType. snapshot_to_py reads that store
 * for each record, so binding has to come first. Names and values are matched by position alone.
 */
#include "app/script/metrics_module.h"

#include "app/core/metrics/metrics.h"

#include <pybind11/eval.h>

#include <array>
#include <stdexcept>

namespace py = pybind11;

namespace lumetra::script {

// Python source compiled into the program (see cmake/embed.cmake).
extern const char* const METRICS_SOURCE;

namespace {

// Sizes both the name and the value arrays. Too many values fail to compile, but too few leave
// null objects at the end, which PyObject_SetAttr takes as a request to delete the attribute.
constexpr std::size_t FIELD_COUNT = 23;

// What building a record per frame needs, looked up once per interpreter:
// the class, object.__new__ and the field names as interned strings, so a
// record costs one allocation and an attribute store per field.
struct SnapshotType {
    PyObject* cls = nullptr;
    PyObject* new_fn = nullptr;
    std::array<PyObject*, FIELD_COUNT> names{};
};

// Deliberately never released: the interpreter owns these for its life.
SnapshotType& snapshot_type() {
    static SnapshotType type;
    return type;
}

py::object text(const std::string& s) {
    // Sensor texts come from other programs; bytes that are not UTF-8 read
    // as replacement characters rather than failing the frame.
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

}  // namespace

void bind_metrics(py::module_& m) {
    py::exec(METRICS_SOURCE, m.attr("__dict__"));
    SnapshotType& type = snapshot_type();
    // release() hands the reference over to the static store; otherwise the temporary would drop
    // it at the end of the statement.
    type.cls = py::object(m.attr("SysSnapshot")).release().ptr();
    type.new_fn =
        py::object(py::module_::import("builtins").attr("object").attr("__new__")).release().ptr();
    py::tuple names = m.attr("FIELD_NAMES");
    if (names.size() != FIELD_COUNT) throw std::logic_error("SysSnapshot has twenty-three fields");
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        PyObject* name = names[i].ptr();
        // The tuple only lends its item, while interning may swap the pointer and drop the
        // reference it was given, so it needs one of its own. The resulting reference stays in
        // `names`.
        Py_INCREF(name);
        PyUnicode_InternInPlace(&name);
        type.names[i] = name;
    }
}

py::object snapshot_to_py(const SysSnapshot& s) {
    const SnapshotType& type = snapshot_type();
    if (!type.cls) throw std::logic_error("app.core.metrics is not bound yet");
    // object.__new__ skips __init__, so the loop at the end has to fill in the fields.
    py::object out = py::reinterpret_borrow<py::object>(type.new_fn)(
        py::reinterpret_borrow<py::object>(type.cls));
    // A list made with a size starts with empty slots, so each one is filled before the list is
    // handed on.
    py::list disks(s.disks.size());
    for (std::size_t i = 0; i < s.disks.size(); ++i) {
        disks[i] = py::make_tuple(text(s.disks[i].first), s.disks[i].second);
    }
    py::tuple estimated(s.estimated.size());
    for (std::size_t i = 0; i < s.estimated.size(); ++i) estimated[i] = text(s.estimated[i]);
    // The order must be that of FIELD_NAMES: `disks` is at index 15 and `estimated` at 19. Only
    // the count is checked, so two swapped floats would go unnoticed.
    const std::array<py::object, FIELD_COUNT> values = {text(s.host),
                                                        text(s.source),
                                                        text(s.cpu_name),
                                                        py::float_(s.cpu_usage),
                                                        py::float_(s.cpu_temp),
                                                        py::float_(s.cpu_clock),
                                                        py::float_(s.cpu_fan),
                                                        text(s.gpu_name),
                                                        py::float_(s.gpu_usage),
                                                        py::float_(s.gpu_temp),
                                                        py::float_(s.gpu_clock),
                                                        py::float_(s.gpu_fan),
                                                        py::float_(s.ram_total_gb),
                                                        py::float_(s.ram_used_mb),
                                                        py::float_(s.ram_percent),
                                                        std::move(disks),
                                                        py::float_(s.net_up_kb),
                                                        py::float_(s.net_down_kb),
                                                        py::float_(s.fps),
                                                        std::move(estimated),
                                                        py::float_(s.gpu_power_w),
                                                        py::float_(s.gpu_mem_used_mb),
                                                        py::float_(s.gpu_mem_total_mb)};
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        // The record takes its own reference to each value; those in the array are dropped on
        // return or when this throws.
        if (PyObject_SetAttr(out.ptr(), type.names[i], values[i].ptr()) != 0) {
            throw py::error_already_set();
        }
    }
    return out;
}

}  // namespace lumetra::script
