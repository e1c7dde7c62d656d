// Photos from users' folders: big phone photos, odd formats, broken files,
// and whatever someone put in a photo's place. Decoding refuses what it
// cannot show whole, turns photos upright and decodes large photos at a
// reduced scale: JPEGs with libjpeg's DCT scaling, PNG, WebP and BMP
// with the readers in photo_formats (CMYK JPEGs and animated WebP with Qt's
// readers, at full size within the pixel budget). What Pillow shows of a
// file is the reference: its orientation rules, its BMP variants, its RGB
// of a palette with transparency, and its refusals. cover_fit then fits
// the picture to the slide exactly as Pillow would.
#include "app/core/slideshow/slideshow.h"

#include "app/core/imaging/imaging.h"
#include "app/core/slideshow/jpeg_reader.h"
#include "app/core/slideshow/photo_formats.h"
#include "app/platform/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

namespace lumetra {

namespace {

constexpr QRgb EMPTY_SLIDE = qRgb(20, 22, 26);

// Scratch images above this are given back after each fit instead of being
// kept for the next one: one huge PNG must not pin its memory for good.
constexpr qsizetype KEEP_SCRATCH_BYTES = qsizetype{16} << 20;

std::string native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

std::int64_t area(QSize s) {
    return std::int64_t{s.width()} * s.height();
}

void check_slide_size(QSize size) {
    if (size.width() < 1 || size.height() < 1 || area(size) > PHOTO_PIXEL_BUDGET) {
        throw std::invalid_argument("slide size " + std::to_string(size.width()) + "x" +
                                    std::to_string(size.height()) + " is out of range");
    }
}

// Libjpeg substitutes grey for whatever is missing from a truncated file and
// only warns, so Qt reports success. A JPEG counts as whole when its end
// marker is reached by walking the segments and the entropy-coded data.
bool jpeg_is_whole(const uchar* p, qsizetype n) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    qsizetype i = 2;
    for (;;) {
        // Libjpeg skips stray bytes before a marker with a warning; so do we.
        while (i < n && p[i] != 0xFF) ++i;
        while (i < n && p[i] == 0xFF) ++i;
        if (i >= n) return false;
        const uchar marker = p[i++];
        if (marker == 0xD9) return true;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (i + 2 > n) return false;
        const int length = (p[i] << 8) | p[i + 1];
        if (length < 2) return false;
        i += length;
        if (i > n) return false;
        if (marker != 0xDA) continue;
        // Scan data: 0xFF is followed by a stuffed zero, a restart marker,
        // a fill byte, or the marker that ends the scan.
        for (;;) {
            const void* ff = std::memchr(p + i, 0xFF, static_cast<size_t>(n - i));
            if (!ff) return false;
            i = static_cast<const uchar*>(ff) - p;
            if (i + 1 >= n) return false;
            const uchar next = p[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i += 2;
            } else if (next == 0xFF) {
                i += 1;
            } else {
                break;
            }
        }
    }
}

// The size libjpeg produces at a scale of m/8: each side rounded up.
QSize jpeg_scaled(QSize stored, int m) {
    return {(stored.width() * m + 7) / 8, (stored.height() * m + 7) / 8};
}

// The m/8 scale that Qt's JPEG reader chooses for a requested size (the
// smallest that is not smaller than the request); it then smooth-scales
// whatever libjpeg gave to the request. Asking for exactly the size of a
// scale that maps back to itself avoids that second, blurring pass.
int qt_jpeg_scale(QSize stored, QSize request) {
    const double f = std::min(double(stored.width()) / request.width(),
                              double(stored.height()) / request.height());
    return std::clamp(static_cast<int>(std::ceil(8 / f)), 1, 8);
}

// The size, as stored, that cover_fit to `cover` scales the photo to (the
// stored size when it is not reduced, or without a cover); `turned` when the
// EXIF orientation swaps the sides.
QSize cover_need(QSize stored, bool turned, QSize cover) {
    QSize need = stored;
    if (cover.isValid() && !cover.isEmpty()) {
        const QSize upright = turned ? stored.transposed() : stored;
        const double scale = std::max(double(cover.width()) / upright.width(),
                                      double(cover.height()) / upright.height());
        if (scale < 1.0) {
            const QSize fit(
                std::max(1, static_cast<int>(std::nearbyint(upright.width() * scale))),
                std::max(1, static_cast<int>(std::nearbyint(upright.height() * scale))));
            need = turned ? fit.transposed() : fit;
        }
    }
    return need;
}

// The size to request from Qt's JPEG reader: the smallest m/8 decode that
// still covers what cover_fit to `cover` scales the photo to, within the
// pixel budget.
QSize jpeg_decode_size(QSize stored, bool turned, QSize cover) {
    const QSize need = cover_need(stored, turned, cover);
    int fallback = 0;
    for (int m = 1; m <= 8; ++m) {
        const QSize request = jpeg_scaled(stored, m);
        const int actual = m == 8 ? 8 : qt_jpeg_scale(stored, request);
        if (area(jpeg_scaled(stored, actual)) > PHOTO_PIXEL_BUDGET) break;
        fallback = m;
        if (actual == m && request.width() >= need.width() && request.height() >= need.height()) {
            return request;
        }
    }
    if (fallback == 0) return {};
    return jpeg_scaled(stored, fallback);
}

// The m of an m/8 decode that gives `size`.
int jpeg_eighths(QSize stored, QSize size) {
    for (int m = 1; m < 8; ++m) {
        if (jpeg_scaled(stored, m) == size) return m;
    }
    return 8;
}

// The EXIF orientation tag as Qt's readers report it for JPEG.
QImageIOHandler::Transformations from_exif(int orientation) {
    using T = QImageIOHandler;
    switch (orientation) {
        case 2:
            return T::TransformationMirror;
        case 3:
            return T::TransformationRotate180;
        case 4:
            return T::TransformationFlip;
        case 5:
            return T::TransformationFlipAndRotate90;
        case 6:
            return T::TransformationRotate90;
        case 7:
            return T::TransformationMirrorAndRotate90;
        case 8:
            return T::TransformationRotate270;
        default:
            return T::TransformationNone;
    }
}

// Turns a picture decoded as stored upright, as Qt's reader does with its
// auto-transform: mirror and flip first, then a quarter turn clockwise.
QImage apply_orientation(QImage image, QImageIOHandler::Transformations t) {
    const bool mirror = t & QImageIOHandler::TransformationMirror;
    const bool flip = t & QImageIOHandler::TransformationFlip;
    if (mirror || flip) image = image.mirrored(mirror, flip);
    if (t & QImageIOHandler::TransformationRotate90) image = imaging::rotate(image, 270);
    return image;
}

void make_rgb_buffer(QImage& image, QSize size) {
    if (image.size() != size || image.format() != imaging::RGB || !image.isDetached()) {
        image = QImage(size, imaging::RGB);
        if (image.isNull()) throw std::bad_alloc();
    }
}

// The picture as 8-bit RGB, colours as stored and alpha dropped (Pillow's
// convert("RGB")). Returns `image` itself when it already is, else fills
// and returns `scratch`.
const QImage& to_rgb(const QImage& image, QImage& scratch) {
    const QImage::Format format = image.format();
    if (format == imaging::RGB) return image;
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) {
        // Qt's own conversion of ARGB32 composites over black; the colour
        // words are read directly instead.
        make_rgb_buffer(scratch, image.size());
        for (int y = 0; y < image.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uchar* out = scratch.scanLine(y);
            for (int x = 0; x < image.width(); ++x, out += 3) {
                out[0] = static_cast<uchar>(qRed(in[x]));
                out[1] = static_cast<uchar>(qGreen(in[x]));
                out[2] = static_cast<uchar>(qBlue(in[x]));
            }
        }
        return scratch;
    }
    QImage host = imaging::to_host_format(image);
    if (host.format() == imaging::RGB) {
        scratch = std::move(host);
        return scratch;
    }
    make_rgb_buffer(scratch, host.size());
    for (int y = 0; y < host.height(); ++y) {
        const uchar* in = host.constScanLine(y);
        uchar* out = scratch.scanLine(y);
        for (int x = 0; x < host.width(); ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return scratch;
}

// How cover_fit scales a sw x sh picture to cover a slide: the scaled size
// (Python's round(), halves to the even neighbour) and the centre window
// that is kept.
struct Cover {
    int nw = 0;
    int nh = 0;
    int left = 0;
    int top = 0;
    double scale = 0;
};

Cover cover_geometry(int sw, int sh, QSize slide) {
    Cover c;
    c.scale = std::max(double(slide.width()) / sw, double(slide.height()) / sh);
    c.nw = std::max(1, static_cast<int>(std::nearbyint(sw * c.scale)));
    c.nh = std::max(1, static_cast<int>(std::nearbyint(sh * c.scale)));
    c.left = (c.nw - slide.width()) / 2;
    c.top = (c.nh - slide.height()) / 2;
    return c;
}

// Whether the centre window can be scaled alone (see CoverFitter::fit).
bool window_alone(const Cover& c) {
    return std::int64_t{c.nw} * c.nh <= PHOTO_PIXEL_BUDGET && c.left >= 0 && c.top >= 0;
}

// A decoded photo, upright; for a slide, possibly only the band of columns
// that its centre window reads.
struct Picture {
    QImage image;
    int left = 0;
    int whole_width = 0;
};

// Columns kept beyond what the slide reads: libjpeg treats the edges of a
// band like the edges of the picture when it upsamples colour, so the
// pixels next to them may differ from a whole decode.
constexpr int BAND_MARGIN = 16;

void release_if_large(QImage& scratch) {
    if (scratch.sizeInBytes() > KEEP_SCRATCH_BYTES) scratch = QImage();
}

}  // namespace

namespace {

// A lossless WebP is decoded whole by libwebp (see webp_is_lossless): 4
// budgets (67 megapixels) cost it 256 MiB beside the file.
constexpr std::int64_t LOSSLESS_WEBP_PIXEL_LIMIT = 4 * PHOTO_PIXEL_BUDGET;

[[noreturn]] void refuse_size(const std::string& name, QSize stored) {
    throw PhotoError(name + ": " + std::to_string(stored.width()) + "x" +
                     std::to_string(stored.height()) + " pixels is more than a photo may have");
}

// The whole file, for the decoders that read from memory.
QByteArray read_all(QFile& file, const std::string& name) {
    if (!file.seek(0)) throw PhotoError(name + ": " + file.errorString().toStdString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw PhotoError(name + ": " + file.errorString().toStdString());
    }
    return data;
}

// PNG, WebP or BMP read reduced by the largest block size that still covers
// what the slide needs; none when the file is left to Qt's reader.
std::optional<QImage> read_reduced(QFile& file, const QByteArray& format, QSize stored, QSize cover,
                                   const std::string& name) {
    if (format == "png") {
        const auto upright = from_exif(detail::png_orientation(file, name));
        const int k = detail::reduce_factor(
            stored, cover_need(stored, upright & QImageIOHandler::TransformationRotate90, cover),
            PHOTO_PIXEL_BUDGET);
        if (!file.seek(0)) throw PhotoError(name + ": " + file.errorString().toStdString());
        return apply_orientation(detail::read_png_reduced(file, k, name), upright);
    }
    if (format == "bmp") {
        const detail::BmpLayout layout = detail::read_bmp_layout(file, name);
        const int k =
            detail::reduce_factor(stored, cover_need(stored, false, cover), PHOTO_PIXEL_BUDGET);
        return detail::read_bmp_reduced(file, layout, k, name);
    }
    if (format == "webp") {
        const QByteArray data = read_all(file, name);
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        const auto size = static_cast<std::size_t>(data.size());
        if (!detail::webp_is_still(bytes, size)) return std::nullopt;
        if (detail::webp_is_lossless(bytes, size) && area(stored) > LOSSLESS_WEBP_PIXEL_LIMIT) {
            refuse_size(name, stored);
        }
        const auto upright = from_exif(detail::webp_orientation(bytes, size, name));
        const int k = detail::reduce_factor(
            stored, cover_need(stored, upright & QImageIOHandler::TransformationRotate90, cover),
            PHOTO_PIXEL_BUDGET);
        return apply_orientation(detail::read_webp_reduced(bytes, size, k, name), upright);
    }
    return std::nullopt;
}

// decode_photo, and for `band` the columns alone that a slide of `cover`
// needs where that saves decoding (an upright JPEG cropped at the sides).
Picture decode_picture(const QString& path, QSize cover, bool band) {
    const std::string name = native(path);
    // Opened only when it is a regular file, and without waiting: a FIFO
    // put in a photo's place would otherwise stall the decode for good.
    std::string reason;
    const int fd =
        platform::open_regular_file(std::filesystem::path(path.toStdU16String()), reason);
    if (fd < 0) throw PhotoError(name + ": " + reason);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        throw PhotoError(name + ": " + file.errorString().toStdString());
    }
    if (file.size() == 0) throw PhotoError(name + ": the file is empty");
    if (file.size() > PHOTO_FILE_BYTE_LIMIT) throw PhotoError(name + ": the file is too large");

    // The header alone decides whether the file is worth reading: a claim of
    // 20000 x 20000 is refused before its bytes are read or a pixel is
    // allocated.
    QByteArray format;
    QSize stored;
    uchar magic[24] = {};
    const qint64 got = file.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        // BMP is read by Pillow's rules, which take headers that Qt's
        // reader does not.
        format = "bmp";
        const detail::BmpLayout layout = detail::read_bmp_layout(file, name);
        stored = QSize(layout.width, layout.height);
    } else if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        // The size from the header chunk alone: libpng, as Qt's reader
        // runs it, would hold whole any chunk before the image data, be
        // its claimed length ever so large.
        format = "png";
        if (got == sizeof magic && std::memcmp(magic + 8, "\0\0\0\x0dIHDR", 8) == 0) {
            const auto be = [&](int at) {
                return std::uint32_t{magic[at]} << 24 | std::uint32_t{magic[at + 1]} << 16 |
                       std::uint32_t{magic[at + 2]} << 8 | magic[at + 3];
            };
            if (be(16) <= INT32_MAX && be(20) <= INT32_MAX) {
                stored = QSize(static_cast<int>(be(16)), static_cast<int>(be(20)));
            }
        }
    } else {
        if (!file.seek(0)) throw PhotoError(name + ": " + file.errorString().toStdString());
        QImageReader header(&file);
        format = header.format();
        stored = header.size();
    }
    const bool jpeg = format == "jpeg";
    if (!jpeg && format != "png" && format != "bmp" && format != "webp") {
        throw PhotoError(name + ": not a BMP, JPEG, PNG or WebP image");
    }
    if (!stored.isValid() || stored.isEmpty()) throw PhotoError(name + ": unreadable image header");
    if (area(stored) > PHOTO_HEADER_PIXEL_LIMIT) refuse_size(name, stored);

    QImageIOHandler::Transformations upright = QImageIOHandler::TransformationNone;
    if (!jpeg) {
        if (std::optional<QImage> image = read_reduced(file, format, stored, cover, name)) {
            const int width = image->width();
            return {std::move(*image), 0, width};
        }
        // An animated WebP, left to Qt's reader, which holds the whole
        // picture.
        if (area(stored) > PHOTO_PIXEL_BUDGET) refuse_size(name, stored);
        const QByteArray whole = read_all(file, name);
        upright =
            from_exif(detail::webp_orientation(reinterpret_cast<const uchar*>(whole.constData()),
                                               static_cast<std::size_t>(whole.size()), name));
    }

    // Read whole: the decoders read straight from a memory buffer, and the
    // completeness checks need the bytes anyway. (A memory map would
    // fault if another program truncated the file while it is read.)
    QByteArray data = read_all(file, name);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (jpeg && !jpeg_is_whole(bytes, data.size())) {
        throw PhotoError(name + ": the JPEG data is incomplete");
    }
    if (jpeg) {
        upright =
            from_exif(detail::jpeg_orientation(bytes, static_cast<std::size_t>(data.size()), name));
    }
    const bool turned = upright & QImageIOHandler::TransformationRotate90;
    QSize decode = stored;
    if (jpeg) {
        decode = jpeg_decode_size(stored, turned, cover);
        if (!decode.isValid()) throw PhotoError(name + ": too many pixels to decode");
    }

    if (jpeg) {
        int want_first = 0;
        int want_count = 0;
        if (band && upright == QImageIOHandler::TransformationNone && cover.isValid() &&
            !cover.isEmpty()) {
            const Cover c = cover_geometry(decode.width(), decode.height(), cover);
            if (window_alone(c) && c.nw > cover.width()) {
                const auto [first, last] =
                    imaging::Resampler::source_columns(decode.width(), c.nw, c.left, cover.width());
                want_first = std::max(0, first - BAND_MARGIN);
                want_count = std::min(decode.width(), last + BAND_MARGIN) - want_first;
            }
        }
        detail::JpegPicture decoded =
            detail::read_jpeg_rgb(bytes, static_cast<std::size_t>(data.size()),
                                  jpeg_eighths(stored, decode), name, want_first, want_count);
        if (!decoded.image.isNull()) {
            if (decoded.image.width() != decoded.whole_width) {
                return {std::move(decoded.image), decoded.left, decoded.whole_width};
            }
            QImage image = apply_orientation(std::move(decoded.image), upright);
            const int width = image.width();
            return {std::move(image), 0, width};
        }
    }

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    if (decode != stored) reader.setScaledSize(decode);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        throw PhotoError(name + ": " + reader.errorString().toStdString());
    }
    // Qt's reader gives CMYK and other formats that the turns do not take.
    if (upright != QImageIOHandler::TransformationNone) image = imaging::to_host_format(image);
    image = apply_orientation(std::move(image), upright);
    const int width = image.width();
    return {std::move(image), 0, width};
}

}  // namespace

QImage decode_photo(const QString& path, QSize cover) {
    return decode_picture(path, cover, false).image;
}

QImage CoverFitter::fit(const QImage& image, QSize size) {
    check_slide_size(size);
    const int tw = size.width();
    const int th = size.height();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        QImage empty(tw, th, imaging::RGB);
        if (empty.isNull()) throw std::bad_alloc();
        empty.fill(EMPTY_SLIDE);
        return empty;
    }
    const QImage& rgb = to_rgb(image, _rgb);
    const int sw = rgb.width();
    const int sh = rgb.height();
    const Cover c = cover_geometry(sw, sh, size);
    const double scale = c.scale;

    QImage out;
    if (window_alone(c)) {
        // The centre window of the scaled picture, computed for the window
        // alone: the same pixels as scaling whole and cropping, without
        // scaling the columns or rows that the crop throws away.
        _resampler.resize(rgb, c.nw, c.nh, QRect(c.left, c.top, tw, th), out);
    } else if (std::int64_t{c.nw} * c.nh <= PHOTO_PIXEL_BUDGET) {
        _resampler.resize(rgb, c.nw, c.nh, _scaled);
        imaging::crop(_scaled, QRect(std::max(0, c.left), std::max(0, c.top), tw, th), out);
    } else {
        // A long panorama scaled to cover a tall slide would need gigabytes
        // in full; only the middle window survives the crop, so that window
        // alone is scaled (within a fraction of a source pixel of the same).
        const int ww = std::clamp(static_cast<int>(std::lround(tw / scale)), 1, sw);
        const int wh = std::clamp(static_cast<int>(std::lround(th / scale)), 1, sh);
        imaging::crop(rgb, QRect((sw - ww) / 2, (sh - wh) / 2, ww, wh), _scaled);
        _resampler.resize(_scaled, tw, th, out);
    }
    release_if_large(_rgb);
    release_if_large(_scaled);
    return out;
}

QImage CoverFitter::load(const QString& path, QSize size) {
    check_slide_size(size);
    Picture picture = decode_picture(path, size, true);
    if (picture.image.width() == picture.whole_width) return fit(picture.image, size);
    // Only the band of columns that the centre window reads was decoded.
    const Cover c = cover_geometry(picture.whole_width, picture.image.height(), size);
    QImage out;
    _resampler.resize_part(picture.image, picture.left, picture.whole_width, c.nw, c.nh,
                           QRect(c.left, c.top, size.width(), size.height()), out);
    return out;
}

QImage cover_fit(const QImage& image, QSize size) {
    CoverFitter fitter;
    return fitter.fit(image, size);
}

}  // namespace lumetra
