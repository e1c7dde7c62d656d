#pragma once

// Photos' JPEGs decoded by libjpeg directly: straight into the rows of an
// 8-bit RGB image, at a reduced scale where the slide allows it. Qt's reader
// would decode into 32-bit pixels that are then packed again, which costs a
// large share of a slide change.

#include "app/core/imaging/imaging_parallel.h"

#include <QImage>

#include <cstddef>
#include <string>

namespace lumetra::detail {

// A JPEG as decoded: all of it, or a band of its columns.
struct JpegPicture {
    QImage image;         // RGB888, as stored (no EXIF orientation applied)
    int left = 0;         // the first column of the picture that `image` holds
    int whole_width = 0;  // the width of the whole decoded picture
};

// The JPEG in `data` decoded at a scale of eighths / 8 (1 to 8; each side
// rounded up, as libjpeg scales). With want_count > 0, only columns
// want_first .. want_first + want_count - 1 of the scaled picture are
// needed, and libjpeg may decode just those (widened to whole blocks). A
// null image when the colours are CMYK, which is left to Qt's reader.
// Throws PhotoError naming `name` when the data cannot be decoded.
//
// A large sequential JPEG is decoded in two parts at once, run by `runner`
// (imaging::detail::try_run_pieces when null; tests pass one that runs the
// parts in an order of their choosing).
using PieceRunner = bool (*)(int pieces, imaging::detail::PieceWork work);
JpegPicture read_jpeg_rgb(const unsigned char* data, std::size_t size, int eighths,
                          const std::string& name, int want_first = 0, int want_count = 0,
                          PieceRunner runner = nullptr);

}  // namespace lumetra::detail
