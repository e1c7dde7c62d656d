#pragma once

#include <pybind11/pybind11.h>

#include <QImage>

// The one place where Pillow images and the host's QImage meet. Every
// function here needs the GIL.
namespace lumetra::script {

// Copies a Pillow image into a QImage: RGB stays RGB888, RGBA stays
// RGBA8888, every other mode is converted to RGB first. Throws
// std::runtime_error for anything that is not a Pillow image.
QImage qimage_from_pil(pybind11::handle image);

// Like qimage_from_pil, writing into `out` and reusing its buffer when the
// size and format already match. A frame that names the rows it drew
// since earlier frames of the same image (DAMAGE_KEY in its `info`: its
// serial number and a list of (serial, [(first row, end row), ...]) for
// its last frames) gets only those rows copied, when `out` still holds,
// untouched since, what this thread copied of one of those frames.
// `out` then also carries what the frame drew since the frame before it
// (imaging::changed_rows), for whoever keeps a picture made from that one.
void qimage_from_pil(pybind11::handle image, QImage& out);
inline constexpr const char* DAMAGE_KEY = "lumetra_damage";

// A new Pillow image ("RGB" or "RGBA") holding a copy of `image`; other
// QImage formats are converted to RGB888 (or RGBA8888 when they carry alpha).
pybind11::object pil_from_qimage(const QImage& image);

// Like pil_from_qimage, for a picture made again and again: `reuse` holds
// the image of the call before, and is written into instead of making a
// new one when nothing else holds it or its pixels any more and its mode
// and size fit. On return `reuse` holds the image returned.
pybind11::object pil_from_qimage(const QImage& image, pybind11::object& reuse);

}  // namespace lumetra::script
