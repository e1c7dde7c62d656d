#pragma once

// Photos in PNG, WebP and BMP decoded reduced: a picture of 64 megapixels
// is never held whole when the slide needs a fraction of it. PNG and BMP
// rows are read one at a time and averaged in blocks of k x k pixels as
// they arrive; WebP is scaled by libwebp while it decodes. Every reader
// gives 8-bit RGB with any alpha dropped (not composited), as stored (the
// caller turns it upright), and throws PhotoError naming `name`.
//
// Also here: the orientation that JPEG, PNG and WebP files carry, read as
// Pillow reads it, and Pillow's rules for BMP.

#include <QImage>
#include <QRgb>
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
// are read pass by pass. Colours are Pillow's RGB of the picture: palette
// entries (an index past the palette is the grey of its number), grey
// levels (16-bit grey clipped to 255, as Pillow's 32-bit grey converts),
// the high byte of 16-bit colour; transparency is dropped, not composited.
QImage read_png_reduced(QIODevice& device, int k, const std::string& name);

// The orientation (1 to 8; 1 for none) that Pillow's upright transpose
// finds for the PNG on `device`: its EXIF (eXIf, or a text chunk holding
// it), else tiff:Orientation in its XMP, looked for after the image data
// too when nothing before it holds EXIF. Throws PhotoError naming `name`
// where Pillow refuses the file (a chunk before the image data with a
// wrong checksum, EXIF that is not a TIFF block, text it cannot unpack).
// Leaves the device wherever it stopped.
int png_orientation(QIODevice& device, const std::string& name);

// The orientation of a JPEG from its first EXIF block before the image
// data, as Pillow reads it (which depends on whether a JFIF block gave a
// resolution first); throws PhotoError where Pillow refuses the file.
int jpeg_orientation(const unsigned char* data, std::size_t size, const std::string& name);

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

// The orientation of a WebP file from its first EXIF chunk; 1 when none.
// Throws PhotoError where Pillow refuses the EXIF.
int webp_orientation(const unsigned char* data, std::size_t size, const std::string& name);

// A BMP's header as Pillow reads it: Windows headers of 40, 64 (OS/2 2.x),
// 108 and 124 bytes and OS/2's 12-byte one; 1, 4 and 8 bits through a
// palette, 16, 24 and 32 bits plain or with the bit fields Pillow knows;
// RLE8 and RLE4. Planes are not looked at.
struct BmpLayout {
    // How a row's bytes become pixels.
    enum class Pixels {
        Indexed1,  // 1 bit a pixel through the palette, high bit first
        Indexed4,  // 4 bits a pixel through the palette
        Indexed8,  // a byte a pixel through the palette
        Bilevel,   // 1 bit a pixel, 0 black and 1 white, whatever the depth
        Grey8,     // a byte a pixel, its grey level
        Bgr15,     // 16 bits: 5 blue at the bottom, 5 green, 5 red
        Bgr16,     // 16 bits: 5 blue, 6 green, 5 red
        Bgr24,     // blue, green, red
        Bgrx,      // blue, green, red, ignored
        Xbgr,      // ignored, blue, green, red
        Rgbx,      // red, green, blue, ignored (alpha dropped)
    };
    int width = 0;
    int height = 0;
    bool top_down = false;
    Pixels pixels = Pixels::Bgr24;
    bool rle = false;   // RLE8 or RLE4 (index bytes decoded by runs)
    bool rle4 = false;  // RLE4: runs of two alternating 4-bit indices
    std::int64_t data_offset = 0;
    std::int64_t stride = 0;  // bytes a stored row takes (uncompressed)
    QRgb palette[256] = {};   // indices past the file's palette are greys
};

// The layout of the BMP on `device` (at its start). Throws PhotoError
// naming `name` for what Pillow refuses.
BmpLayout read_bmp_layout(QIODevice& device, const std::string& name);

// The BMP read from `device` by its layout, reduced by k, rows read one at
// a time. A file with fewer rows than its header claims is refused, as
// Pillow refuses it.
QImage read_bmp_reduced(QIODevice& device, const BmpLayout& layout, int k, const std::string& name);

// The orientation of an EXIF block (a TIFF header and its first
// directory, optionally after "Exif\0\0") as Pillow reads it: the last
// orientation entry of a directory that is read up to its first unreadable
// entry, of any numeric type whose value is a whole 1 to 8. NotTiff when
// the block does not start as TIFF does, Short when its header is cut off.
enum class ExifRead { Read, NotTiff, Short };
ExifRead exif_orientation(const unsigned char* data, std::size_t size, int& orientation);

}  // namespace lumetra::detail
