#include "app/themes/theme.h"

#include "app/core/orientation.h"
#include "app/core/metrics.h"
#include "app/script/modules.h"
#include "app/script/pil_image.h"

#include "app/script/gil_deleter.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

namespace py = pybind11;

namespace lumetra {

namespace {


std::string error_text(const py::error_already_set& e) {
    try {
        return py::str(e.value()).cast<std::string>();
    } catch (...) {
        return e.what();
    }
}

// Runs `fn` under the GIL and turns Python errors into ThemeError.
template <class Fn>
auto call(const char* what, Fn&& fn) -> decltype(fn()) {
    py::gil_scoped_acquire gil;
    try {
        return fn();
    } catch (py::error_already_set& e) {
        const std::string msg = error_text(e);
        throw ThemeError(msg.empty() ? std::string(what) + " failed" : msg);
    } catch (const py::cast_error& e) {
        throw ThemeError(std::string(what) + ": " + e.what());
    }
}

template <class T>
T read_attr(const py::object& obj, const char* name, const char* type_name) {
    if (!py::hasattr(obj, name)) {
        throw ThemeError(std::string("theme has no '") + name + "'");
    }
    py::object v = obj.attr(name);
    try {
        return v.cast<T>();
    } catch (const py::cast_error&) {
        throw ThemeError(std::string("theme '") + name + "' must be " + type_name + ", not " +
                         py::str(py::type::of(v).attr("__name__")).cast<std::string>());
    }
}

int read_int(const py::object& obj, const char* name) {
    if (!py::hasattr(obj, name)) throw ThemeError(std::string("theme has no '") + name + "'");
    py::object v = obj.attr(name);
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) {
        throw ThemeError(std::string("theme '") + name + "' must be int, not " +
                         py::str(py::type::of(v).attr("__name__")).cast<std::string>());
    }
    return v.cast<int>();
}

}  // namespace

std::string python_error_text(bool print_trace) {
    py::error_already_set e;
    if (print_trace) {
        try {
            auto or_none = [](const py::object& o) { return o ? o : py::none(); };
            py::module_::import("traceback")
                .attr("print_exception")(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
        } catch (py::error_already_set&) {
        }
    }
    return error_text(e);
}

ThemeHandle::ThemeHandle(const py::object& obj) : obj_(new py::object(obj), script::GilDeleter{}) {}

const py::object& ThemeHandle::o() const {
    if (!obj_) throw ThemeError("no theme");
    return *obj_;
}

const py::object& ThemeHandle::object() const {
    static const py::object none;
    return obj_ ? *obj_ : none;
}

std::string ThemeHandle::id() const {
    return call("id", [&] { return read_attr<std::string>(o(), "id", "str"); });
}

std::string ThemeHandle::name() const {
    return call("name", [&] { return read_attr<std::string>(o(), "name", "str"); });
}

std::string ThemeHandle::description() const {
    return call("description", [&]() -> std::string {
        if (!py::hasattr(o(), "description")) return {};
        py::object v = o().attr("description");
        if (v.is_none()) return {};
        return py::str(v).cast<std::string>();
    });
}

int ThemeHandle::width() const {
    return call("width", [&] { return read_int(o(), "width"); });
}

int ThemeHandle::height() const {
    return call("height", [&] { return read_int(o(), "height"); });
}

std::string ThemeHandle::resolution_label() const {
    return call("resolution_label",
                [&] { return py::str(o().attr("resolution_label")).cast<std::string>(); });
}

std::pair<int, int> ThemeHandle::canvas_size(int orient) const {
    return call("canvas_size", [&] {
        py::object r = o().attr("canvas_size")(orient);
        auto seq = r.cast<py::sequence>();
        if (seq.size() != 2) throw ThemeError("canvas_size must return (width, height)");
        return std::make_pair(py::int_(seq[0]).cast<int>(), py::int_(seq[1]).cast<int>());
    });
}

std::optional<int> ThemeHandle::preferred_orientation() const {
    return call("preferred_orientation", [&]() -> std::optional<int> {
        if (!py::hasattr(o(), "preferred_orientation")) return std::nullopt;
        py::object v = o().attr("preferred_orientation");
        if (v.is_none()) return std::nullopt;
        return normalize_orientation(script::value_from_py(v));
    });
}

void ThemeHandle::render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                               QImage& out) const {
    call("render_frame", [&] {
        if (!PyDateTimeAPI) PyDateTime_IMPORT;
        const QDate d = now.date();
        const QTime tm = now.time();
        py::object when = py::reinterpret_steal<py::object>(PyDateTime_FromDateAndTime(
            d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), tm.msec() * 1000));
        if (!when) throw py::error_already_set();
        py::object frame =
            o().attr("render_frame")(py::cast(snap), when, t, py::arg("orient") = orient);
        try {
            script::qimage_from_pil(frame, out);
        } catch (const std::runtime_error& e) {
            throw ThemeError(std::string("render_frame returned no usable image: ") + e.what());
        }
    });
}

QImage ThemeHandle::render_frame(const SysSnapshot& snap, const QDateTime& now, double t,
                                 int orient) const {
    QImage out;
    render_frame(snap, now, t, orient, out);
    return out;
}

void ThemeHandle::apply_slideshow_settings(const AppSettings& settings) const {
    call("apply_slideshow_settings", [&] {
        if (!py::hasattr(o(), "apply_slideshow_settings")) return;
        // A copy: a script may keep the record and read it later on a worker
        // thread while the window changes its own.
        o().attr("apply_slideshow_settings")(py::cast(settings));
    });
}

}  // namespace lumetra
