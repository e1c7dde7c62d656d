#pragma once

// Photos' JPEGs decoded by libjpeg directly: straight into the rows of an
// 8-bit RGB image, at a reduced scale where the slide allows it. Qt's reader
// would decode into 32-bit pixels that are then packed again, which costs a
// large share of a slide change.

#include <QImage>

#include <cstddef>
#include <string>

namespace lumetra::detail {

// The JPEG in `data` decoded at a scale of eighths / 8 (1 to 8; each side
// rounded up, as libjpeg scales), as RGB888 with stored orientation. A null
// image when its colours are CMYK, which is left to Qt's reader. Throws
// PhotoError naming `name` when the data cannot be decoded.
QImage read_jpeg_rgb(const unsigned char* data, std::size_t size, int eighths,
                     const std::string& name);

}  // namespace lumetra::detail
