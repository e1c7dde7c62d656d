#include "app/script/draw_utils_module.h"

#include "app/platform/fonts.h"
#include "app/script/modules.h"

#include <pybind11/eval.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace lumetra::script {

// Python source compiled into the program (see cmake/embed.cmake).
extern const char* const THEME_DRAW_UTILS_SOURCE;

namespace {

py::list font_candidates(bool bold, bool cjk) {
    std::vector<std::string> files;
    {
        // Folder checks and fontconfig's first match (which reads its cache
        // from disk) must not hold up the other worker's script.
        py::gil_scoped_release nogil;
        files = platform::font_candidates(bold, cjk);
    }
    py::list out;
    for (const std::string& f : files) {
        // Decoded the way Python decodes file names, so that os.fsencode
        // gives back the very bytes the file system uses.
        PyObject* s = PyUnicode_DecodeFSDefaultAndSize(f.data(), static_cast<Py_ssize_t>(f.size()));
        if (!s) throw py::error_already_set();
        out.append(py::reinterpret_steal<py::str>(s));
    }
    return out;
}

}  // namespace

void register_draw_utils(py::module_& themes_package) {
    py::module_ m = add_module(themes_package, "draw_utils", "app.themes.draw_utils");
    m.def("_font_candidates", &font_candidates, py::arg("bold"), py::arg("cjk"));
    py::exec(THEME_DRAW_UTILS_SOURCE, m.attr("__dict__"));
}

}  // namespace lumetra::script
