/*
 * Turns a Python exception into a short "file.py:12" for the theme's author. A syntax error's own
 * position comes first, then the traceback is searched from the innermost frame outwards. Failures
 * along the way, in C++ or Python, end in an empty string.
 */
#include "app/script/error_location.h"

#include <vector>

namespace py = pybind11;

namespace lumetra::script {

namespace {

std::string place(const py::handle& filename, const py::handle& line) {
    py::module_ os_path = py::module_::import("os.path");
    return py::str(os_path.attr("basename")(filename)).cast<std::string>() + ":" +
           py::str(line).cast<std::string>();
}

}  // namespace

std::string error_location(const py::error_already_set& error) {
    try {
        py::object value = error.value();
        // A file that does not compile never ran, so it has no frame of its own in the traceback.
        // Without a file name or line, the frame search below takes over.
        if (value && PyObject_IsInstance(value.ptr(), PyExc_SyntaxError) == 1) {
            py::object filename = value.attr("filename");
            py::object line = value.attr("lineno");
            if (!filename.is_none() && !line.is_none()) return place(filename, line);
        }
        py::object trace = error.trace();
        if (!trace || trace.is_none()) return "";
        py::module_ os = py::module_::import("os");
        // The folders the interpreter imports from; theme folders are never
        // among them, since scripts are run by path.
        std::vector<std::string> library_folders;
        for (auto entry : py::module_::import("sys").attr("path")) {
            const std::string folder = py::str(entry).cast<std::string>();
            // The added separator keeps `/opt/lib` from also matching `/opt/library/a.py`.
            if (!folder.empty())
                library_folders.push_back(folder + os.attr("sep").cast<std::string>());
        }
        py::list frames = py::module_::import("traceback").attr("extract_tb")(trace);
        // `extract_tb` lists the oldest call first, so three frames are visited as 2, 1, 0.
        for (auto it = frames.size(); it-- > 0;) {
            py::object frame = frames[it];
            const std::string file = py::str(frame.attr("filename")).cast<std::string>();
            // Names such as `<string>` stand for code without a file.
            if (file.empty() || file.front() == '<') continue;
            bool in_library = false;
            for (const std::string& folder : library_folders) {
                if (file.rfind(folder, 0) == 0) in_library = true;
            }
            if (!in_library) return place(frame.attr("filename"), frame.attr("lineno"));
        }
        return "";
    } catch (py::error_already_set&) {
        return "";
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace lumetra::script
