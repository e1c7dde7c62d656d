/*
 * Builds the `app` package tree in memory, so that a theme's imports resolve from sys.modules.
 * register_app_modules creates each parent before its children and fills the modules with C++
 * bindings or embedded Python source. Loosely typed arguments from scripts pass through
 * value_from_py before they reach the C++ normalisers. Images cross over by way of QImage, with
 * the GIL released only while a frame is being prepared.
 */
#include "app/script/modules.h"

#include "app/core/orientation.h"
#include "app/core/settings/settings.h"
#include "app/script/draw_utils_module.h"
#include "app/script/metrics_module.h"
#include "app/script/pil_image.h"
#include "app/script/slideshow_module.h"
#include "app/themes/loader.h"

#include <pybind11/eval.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cmath>

namespace py = pybind11;

namespace lumetra::script {

// Python sources compiled into the program (see cmake/embed.cmake).
extern const char* const THEME_BASE_SOURCE;

namespace {

py::module_ new_module(const char* name) {
    // PyModule_New returns a new reference and does not touch sys.modules; registering the module
    // is left to the caller.
    PyObject* m = PyModule_New(name);
    if (!m) throw py::error_already_set();
    return py::reinterpret_steal<py::module_>(m);
}

void make_package(py::module_& m) {
    // Having a __path__ is what makes a module a package to Python's import system. The empty list
    // gives it no folder to search, so submodules have to be registered in sys.modules beforehand.
    m.attr("__path__") = py::list();
}

void bind_settings(py::module_& m) {
    py::class_<AppSettings>(m, "AppSettings")
        .def(py::init<>())
        .def_readwrite("theme_id", &AppSettings::theme_id)
        .def_readwrite("language", &AppSettings::language)
        .def_readwrite("favorite_theme_ids", &AppSettings::favorite_theme_ids)
        .def_readwrite("autostart", &AppSettings::autostart)
        .def_readwrite("auto_run", &AppSettings::auto_run)
        .def_readwrite("live_preview", &AppSettings::live_preview)
        .def_readwrite("orientation", &AppSettings::orientation)
        .def_readwrite("encode_jpeg", &AppSettings::encode_jpeg)
        .def_readwrite("interval", &AppSettings::interval)
        .def_readwrite("start_minimized", &AppSettings::start_minimized)
        .def_readwrite("slideshow_folder", &AppSettings::slideshow_folder)
        .def_readwrite("slideshow_interval_s", &AppSettings::slideshow_interval_s)
        .def_readwrite("slideshow_mode", &AppSettings::slideshow_mode)
        .def_readwrite("style_theme_id", &AppSettings::style_theme_id)
        .def(py::self == py::self)
        .def("__repr__", [](const AppSettings& s) {
            // repr() quotes and escapes as Python does, so a string id neon prints as
            // theme_id='neon'.
            return "AppSettings(theme_id=" + py::repr(py::cast(s.theme_id)).cast<std::string>() +
                   ", language=" + py::repr(py::cast(s.language)).cast<std::string>() + ", ...)";
        });
    // Taking a plain handle accepts any Python type and leaves unfit values to the C++ normaliser.
    // A call without an argument passes None, which arrives as a null Value.
    m.def(
        "normalize_slideshow_interval",
        [](py::handle v) { return normalize_slideshow_interval(value_from_py(v)); },
        py::arg("value") = py::none());
    m.def(
        "normalize_slideshow_mode",
        [](py::handle v) { return normalize_slideshow_mode(value_from_py(v)); },
        py::arg("value") = py::none());
}

// A screen dimension as Python's int() reads it.
int whole(py::handle v) {
    const double d = py::float_(py::int_(py::reinterpret_borrow<py::object>(v)));
    // Casting a double outside int's range is undefined in C++, so it is clamped first. 480.9 has
    // already become 480 here, and 10**12 is held to 1000000000.
    return d > 1e9 ? 1000000000 : (d < -1e9 ? -1000000000 : static_cast<int>(d));
}

void bind_orientation(py::module_& m) {
    py::tuple orients(ORIENTATIONS.size());
    for (size_t i = 0; i < ORIENTATIONS.size(); ++i) orients[i] = py::int_(ORIENTATIONS[i]);
    m.attr("ORIENTATIONS") = orients;
    m.def(
        "normalize_orientation",
        [](py::handle v) { return normalize_orientation(value_from_py(v)); },
        py::arg("value") = py::none());
    m.def(
        "pic_size",
        [](py::handle w, py::handle h, py::handle orient) {
            const auto [pw, ph] = pic_size(whole(w), whole(h), value_from_py(orient));
            return py::make_tuple(pw, ph);
        },
        py::arg("screen_w"), py::arg("screen_h"), py::arg("orientation"));
    m.def(
        "prepare_frame",
        [](py::handle image, py::handle w, py::handle h, py::handle orient) {
            // Everything that reads a Python object happens before the GIL is released below.
            const QImage in = qimage_from_pil(image);
            const int sw = whole(w);
            const int sh = whole(h);
            const int o = normalize_orientation(value_from_py(orient));
            QImage out;
            {
                // Only QImages and plain ints are used in this block. `out` lives outside it, so
                // that it can be turned into a Python image once the GIL is held again.
                py::gil_scoped_release nogil;
                out = prepare_frame(in, sw, sh, o);
            }
            return pil_from_qimage(out);
        },
        py::arg("image"), py::arg("screen_w"), py::arg("screen_h"), py::arg("orientation"));
}

py::list theme_objects(const std::vector<ThemeHandle>& themes) {
    py::list out;
    for (const ThemeHandle& t : themes) out.append(t.object());
    return out;
}

void bind_loader(py::module_& m) {
    // A NoThemesError thrown by a bound function reaches scripts as this class; being a
    // RuntimeError, it is also caught by handlers for that.
    py::register_exception<NoThemesError>(m, "NoThemesError", PyExc_RuntimeError);
    m.def(
        "discover_themes",
        [](bool force) { return theme_objects(theme_cache().discover_themes(force)); },
        py::arg("force") = false);
    m.def(
        "all_themes", [](bool force) { return theme_objects(theme_cache().all_themes(force)); },
        py::arg("force") = false);
    m.def(
        "get_theme", [](const std::string& id) { return theme_cache().get_theme(id).object(); },
        py::arg("theme_id"));
    // `last_errors` reads the current list on every access (module __getattr__).
    m.def("__getattr__", [](const std::string& name) -> py::object {
        // Python asks a module's __getattr__ only for names missing from its dict, so
        // `last_errors` must not be stored as an ordinary attribute, or scripts would keep seeing
        // the old list.
        if (name == "last_errors") return py::cast(theme_cache().last_errors());
        // It has to be an AttributeError, since hasattr() and getattr() with a default rely on
        // that type.
        throw py::attribute_error("module 'app.themes.loader' has no attribute '" + name + "'");
    });
    m.def("themes_path", [] {
        return py::module_::import("pathlib").attr("Path")(
            theme_cache().themes_path().toStdString());
    });
}

}  // namespace

Value value_from_py(py::handle obj) {
    if (obj.is_none()) return nullptr;
    // Python's bool is a subclass of int, so it is tested first; otherwise True would become 1.
    if (PyBool_Check(obj.ptr())) return obj.cast<bool>();
    if (PyLong_Check(obj.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (overflow == 0) return static_cast<std::int64_t>(v);
        // Integers beyond 64 bits turn into infinities: 2**70 gives positive infinity, -2**70
        // negative infinity.
        return overflow > 0 ? HUGE_VAL : -HUGE_VAL;
    }
    if (PyFloat_Check(obj.ptr())) return obj.cast<double>();
    if (PyUnicode_Check(obj.ptr())) return obj.cast<std::string>();
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        Value arr = Value::array();
        for (auto item : obj) arr.push_back(value_from_py(item));
        return arr;
    }
    if (PyDict_Check(obj.ptr())) {
        Value o = Value::object();
        // Keys are turned into text, so 1 and "1" fall on the same entry and the later one wins.
        for (auto [k, v] : obj.cast<py::dict>())
            o[py::str(k).cast<std::string>()] = value_from_py(v);
        return o;
    }
    if (PyIndex_Check(obj.ptr())) {
        return value_from_py(py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr())));
    }
    // Objects with __index__ were read as integers above, which keeps values beyond 2**53 exact
    // where a double could not.
    if (py::hasattr(obj, "__float__"))
        return py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>();
    // A pathlib.Path, for example, arrives as its path text.
    return py::str(obj).cast<std::string>();
}

py::module_ add_module(py::module_& parent, const char* attr, const char* name) {
    py::module_ m = new_module(name);
    py::module_::import("sys").attr("modules")[name] = m;
    // Python binds a submodule on its parent only when it loads it itself. These are found ready
    // in sys.modules, so without this line `app.core` would fail as an attribute after `import
    // app.core`.
    parent.attr(attr) = m;
    return m;
}

void register_app_modules() {
    py::module_ app = new_module("app");
    make_package(app);
    py::module_::import("sys").attr("modules")["app"] = app;

    py::module_ settings = add_module(app, "settings", "app.settings");
    bind_settings(settings);

    py::module_ core = add_module(app, "core", "app.core");
    make_package(core);
    py::module_ metrics = add_module(core, "metrics", "app.core.metrics");
    bind_metrics(metrics);
    py::module_ slideshow = add_module(core, "slideshow", "app.core.slideshow");
    bind_slideshow(slideshow);
    py::module_ orientation = add_module(core, "orientation", "app.core.orientation");
    bind_orientation(orientation);

    py::module_ themes = add_module(app, "themes", "app.themes");
    make_package(themes);
    py::module_ base = add_module(themes, "base", "app.themes.base");
    // Running the source in the module's own dict makes its definitions module attributes, so
    // `Theme` can be read from it next.
    py::exec(THEME_BASE_SOURCE, base.attr("__dict__"));
    themes.attr("Theme") = base.attr("Theme");
    py::module_ loader = add_module(themes, "loader", "app.themes.loader");
    bind_loader(loader);
    // These are the loader's own function objects, so bind_loader must have run before they are
    // copied to the package.
    for (const char* name : {"all_themes", "get_theme", "themes_path"}) {
        themes.attr(name) = loader.attr(name);
    }
    register_draw_utils(themes);
    // `from app.themes import *` gives exactly the package's own names, not
    // the submodules that importing them binds on it.
    py::list names;
    for (const char* name : {"Theme", "all_themes", "get_theme", "themes_path", "draw_utils"}) {
        names.append(name);
    }
    // A listed name that the package cannot supply would make the star import raise.
    themes.attr("__all__") = names;
}

}  // namespace lumetra::script
