/*
 * Paints an error message over a copy of a frame by running a small Pillow routine in the embedded
 * interpreter. The frame goes out through pil_from_qimage and the painted image returns through
 * qimage_from_pil. draw_error_overlay holds the GIL around the whole trip and turns Python
 * exceptions into std::runtime_error.
 */
#include "app/script/error_overlay.h"

#include "app/script/pil_image.h"

#include <pybind11/eval.h>

namespace py = pybind11;

namespace lumetra::script {

namespace {

// Wrapped by characters rather than words: paths and messages have long
// runs without blanks.
constexpr const char* OVERLAY_SOURCE = R"(
def overlay(img, text):
    from PIL import ImageDraw
    from app.themes import draw_utils
    img = img.convert("RGB")
    w, h = img.size
    size = max(10, min(w, h) // 26)
    pad = max(4, size // 2)
    font = draw_utils.load_font(size, True, cjk=not text.isascii())
    lines = []
    for para in text[:600].splitlines() or [""]:
        line = ""
        for ch in para:
            if line and font.getlength(line + ch) > w - 2 * pad:
                lines.append(line)
                line = ch
            else:
                line += ch
        lines.append(line)
    pitch = size + size // 3
    lines = lines[: max(1, (h // 2 - 2 * pad) // pitch)]
    top = h - len(lines) * pitch - 2 * pad
    d = ImageDraw.Draw(img)
    d.rectangle((0, top, w, h), fill=(150, 20, 24))
    for i, line in enumerate(lines):
        d.text((pad, top + pad + i * pitch), line, font=font, fill=(255, 255, 255))
    return img
)";

// Needs the GIL.
QImage overlay_text(const QImage& frame, const std::string& text) {
    // Compiled once; kept for the life of the interpreter.
    static py::object* overlay = [] {
        // The function keeps this dict alive as its globals, so the local handle may go.
        py::dict ns;
        py::exec(OVERLAY_SOURCE, ns);
        return new py::object(ns["overlay"]);
    }();
    PyObject* raw =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!raw) throw py::error_already_set();
    py::object message = py::reinterpret_steal<py::object>(raw);
    // For a 480x320 frame the script picks size 12, pad 6 and pitch 16, so it keeps at most (160 -
    // 12) // 16 = 9 lines.
    return qimage_from_pil((*overlay)(pil_from_qimage(frame), message));
}

}  // namespace

QImage draw_error_overlay(const QImage& frame, const std::string& text) {
    py::gil_scoped_acquire gil;
    try {
        return overlay_text(frame, text);
    } catch (py::error_already_set& e) {
        // `gil` is declared outside the try block, so it is still held while the Python error is
        // turned into text and destroyed.
        throw std::runtime_error(e.what());
    }
}

}  // namespace lumetra::script
