#pragma once

// Photos in PNG, WebP and BMP decoded reduced: a picture of 64 megapixels
// is never held whole when the slide needs a fraction of it. PNG and BMP
// rows are read one at a time and averaged in blocks of k x k pixels as
// they arrive; WebP is scaled by libwebp while it decodes. Every reader
// gives 8-bit RGB with any alpha dropped (not composited), as stored (the
// caller turns it upright), and throws PhotoError naming `name`.
//
// Also here: the EXIF orientation that PNG (eXIf) and WebP (EXIF) files
// carry.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

class QIODevice;

namespace lumetra::detail {

// The size that averaging blocks of k x k pixels gives: each side divided
// by k, rounded up (the last block of a row or column may be smaller).
QSize reduced_size(QSize stored, int k);

// The largest block size whose reduced picture still covers `need` (at
// least 1), then raised until the reduced picture has at most
// `max_pixels`.
int reduce_factor(QSize stored, QSize need, std::int64_t max_pixels);

// The PNG read from `device` (at its start), reduced by k. Interlaced files
// are read pass by pass.
QImage read_png_reduced(QIODevice& device, int k, const std::string& name);

// The EXIF orientation (1 to 8) of the PNG on `device`, from its eXIf
// chunk wherever it lies; 1 when there is none. Leaves the device wherever
// it stopped.
int png_orientation(QIODevice& device);

// Whether the WebP in data can be decoded here (a still picture); an
// animation is left to Qt's reader, which shows its first frame.
bool webp_is_still(const unsigned char* data, std::size_t size);

// Whether the WebP in data is lossless: libwebp then holds the whole
// picture at 4 bytes a pixel while it decodes, whatever the scale, as its
// back-references may reach any earlier pixel.
bool webp_is_lossless(const unsigned char* data, std::size_t size);

// The still WebP in data decoded to the size reduced by k (libwebp scales
// while decoding).
QImage read_webp_reduced(const unsigned char* data, std::size_t size, int k,
                         const std::string& name);

// The EXIF orientation of a WebP file from its EXIF chunk; 1 when none.
int webp_orientation(const unsigned char* data, std::size_t size);

// Whether the BMP whose first bytes are `header` stores plain 24- or 32-bit
// pixels (no palette, no compression, standard channel masks), the form
// that read_bmp_reduced reads.
bool bmp_is_plain(const unsigned char* header, std::size_t size);

// The plain BMP read from `device` (at its start), reduced by k, rows read
// one at a time.
QImage read_bmp_reduced(QIODevice& device, int k, const std::string& name);

// The orientation tag (1 to 8) of an EXIF block: a TIFF header with its
// first directory, optionally after "Exif\0\0"; 1 when absent or unreadable.
int exif_orientation(const unsigned char* data, std::size_t size);

}  // namespace lumetra::detail
