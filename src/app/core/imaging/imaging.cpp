/*
 * Prepares destination buffers, converts, crops and blends images, picks between portable and AVX2
 * pixel loops, and carries a changed-rows note in an image's text. The pixel operations check
 * their input, hold a QImage copy of the source, call prepare_destination() and then fill the
 * result row by row. That order lets a caller pass the same image as source and destination: the
 * held copy makes it shared, so it gets a new buffer while the old pixels stay readable. The
 * chosen kernel level is the one piece of global state, set on first use or through
 * set_kernel_level().
 */
#include "app/core/imaging/imaging.h"

#include "app/core/imaging/imaging_kernels.h"
#include "app/core/imaging/imaging_parallel.h"

#include <QColor>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace lumetra::imaging {

namespace detail {

// Null is tested first because a null image has no host format either and would otherwise get the
// message asking for a conversion.
void require_host_format(const QImage& image, const char* operation) {
    if (image.isNull()) {
        throw std::invalid_argument(std::string(operation) + ": empty image");
    }
    if (!is_host_format(image)) {
        throw std::invalid_argument(std::string(operation) +
                                    ": image must be RGB888 or RGBA8888; convert it first");
    }
}

namespace {
constexpr std::size_t ALIGNMENT = 64;  // a cache line
}  // namespace

// On return the destination is unshared, so scanLine() and bits() write in place. Its pixels are
// whatever the old buffer or the allocator left, so the caller must write the full width of each
// row.
void prepare_destination(QImage& dst, int width, int height, QImage::Format format) {
    // A destination shared with another QImage (a frame still on its way to
    // the device, or the source itself) must not be written: give it a
    // buffer of its own instead of letting bits() copy the old pixels.
    if (dst.width() == width && dst.height() == height && dst.format() == format &&
        dst.isDetached()) {
        // Reuse also keeps the destination's text, including a changed-rows note; a newly made
        // image starts without one.
        return;
    }
    // Qt's own buffers are only 16-byte aligned, which splits every other
    // 32-byte store of a turn across two cache lines. The rows keep Qt's
    // stride (rounded up to 4 bytes), so the image looks like any other.
    const int bpp =
        format == QImage::Format_RGBA8888 ? 4 : (format == QImage::Format_RGB888 ? 3 : 0);
    // Formats without a known pixel size are left to Qt's own allocation. An empty size also lands
    // here, gives a null QImage and ends in bad_alloc.
    if (bpp == 0 || width < 1 || height < 1) {
        dst = QImage(width, height, format);
        if (dst.isNull()) throw std::bad_alloc();
        return;
    }
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: an RGB row of 5 pixels
    // has 15 bytes, 15 + 3 = 18, and the stride becomes 16. Widening before the multiplication
    // keeps it out of int range.
    const qsizetype stride = (static_cast<qsizetype>(width) * bpp + 3) & ~qsizetype(3);
    const std::size_t bytes = static_cast<std::size_t>(stride) * height;
    void* buffer = ::operator new(bytes, std::align_val_t(ALIGNMENT));
    // QImage does not own memory handed to it, so the cleanup function frees the buffer when the
    // last image sharing it goes away. Aligned new must be paired with aligned delete of the same
    // alignment.
    dst = QImage(
        static_cast<uchar*>(buffer), width, height, stride, format,
        [](void* p) { ::operator delete(p, std::align_val_t(ALIGNMENT)); }, buffer);
}

// Works on bytes without regard to channels, so alpha is blended like colour. With a = 10, b = 20
// and weight 0.25 the value 12.5 is stored as 12; with a = 100, b = 200 and weight 2 it is 300 and
// clamps to 255. The clamp has to come before the cast, since converting an out-of-range float to
// a byte is undefined.
void blend_scalar(const std::uint8_t* a, const std::uint8_t* b, float weight, int bytes,
                  std::uint8_t* dst) {
    // Single precision and truncation, as Pillow computes it; the clamp only
    // matters when extrapolating and gives Pillow's clipping there.
    for (int i = 0; i < bytes; ++i) {
        float v = static_cast<float>(a[i]) + weight * static_cast<float>(int(b[i]) - int(a[i]));
        if (v <= 0.0f) v = 0.0f;
        if (v >= 255.0f) v = 255.0f;
        dst[i] = static_cast<std::uint8_t>(v);
    }
}

void pack_rgbx_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    // The final copy below is unconditional, so an empty row must leave here.
    if (pixels <= 0) return;
    // Four-byte stores that overlap by one byte: each pixel's fourth byte is
    // overwritten by the next pixel. The last pixel is copied with three
    // bytes so that nothing is written past the row.
    for (int x = 0; x + 1 < pixels; ++x, src += 4, dst += 3) std::memcpy(dst, src, 4);
    // The loop has moved both pointers to the last pixel. For 3 pixels it stores at bytes 0 and 3,
    // and this copy fills bytes 6 to 8, nine in total.
    std::memcpy(dst, src, 3);
}

void unpack_rgbx_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    for (int x = 0; x < pixels; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

namespace {

void premultiply_portable(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    premultiply_scalar(src, dst, pixels);
}

void unpremultiply_portable(std::uint8_t* pixels, int count) {
    unpremultiply_scalar(pixels, count);
}

// The entries are positional and must follow the field order of Kernels, as the AVX2 table does. A
// new kernel needs an entry at the same place in both tables.
const Kernels PORTABLE{
    horizontal_padding_portable,
    build_horizontal_table_portable,
    horizontal_portable,
    vertical_portable,
    premultiply_portable,
    unpremultiply_portable,
    rotate_portable,
    blend_scalar,
    dim_scalar,
    pack_rgbx_scalar,
    unpack_rgbx_scalar,
};

// -1 until first use, so that the processor is asked once and not during
// static initialisation.
std::atomic<int> g_level{-1};

int supported_level() {
    return avx2_kernels() != nullptr ? static_cast<int>(KernelLevel::Avx2)
                                     : static_cast<int>(KernelLevel::Portable);
}

int current_level() {
    // Relaxed order is enough because the level is a plain number that publishes no other data.
    int level = g_level.load(std::memory_order_relaxed);
    if (level < 0) {
        level = supported_level();
        int expected = -1;
        // If another thread or set_kernel_level() stored a level since the load, the exchange
        // fails and puts that level in expected. The stored value wins, so a requested level is
        // not overwritten by the detected one.
        if (!g_level.compare_exchange_strong(expected, level)) level = expected;
    }
    return level;
}

}  // namespace

const Kernels& portable_kernels() {
    return PORTABLE;
}

const Kernels& active_kernels() {
    if (current_level() == static_cast<int>(KernelLevel::Avx2)) {
        // Not null here: the level becomes Avx2 only through supported_level(), or through
        // set_kernel_level(), which caps its request to it.
        return *avx2_kernels();
    }
    return PORTABLE;
}

}  // namespace detail

KernelLevel supported_kernel_level() {
    return static_cast<KernelLevel>(detail::supported_level());
}

KernelLevel kernel_level() {
    return static_cast<KernelLevel>(detail::current_level());
}

// The cap compares enumerators as numbers, so KernelLevel must stay ordered from least to most
// demanding.
void set_kernel_level(KernelLevel level) {
    detail::g_level.store(std::min(static_cast<int>(level), detail::supported_level()));
}

void pack_rgbx(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    detail::active_kernels().pack_rgbx(src, dst, pixels);
}

void unpack_rgbx(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    detail::active_kernels().unpack_rgbx(src, dst, pixels);
}

bool is_host_format(const QImage& image) {
    return image.format() == RGB || image.format() == RGBA;
}

namespace {

// Needed next to hasAlphaChannel(), which for palette images reports whether the palette has
// translucent entries.
bool is_palette_or_grey(QImage::Format format) {
    switch (format) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8:
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
            return true;
        default:
            return false;
    }
}

void palette_to_rgb(const QImage& src, QImage& dst) {
    // Qt would fold a translucent palette entry into its colour; the frame
    // keeps the entry's colour and drops only its alpha.
    const QImage indexed = src.format() == QImage::Format_Indexed8
                               ? src
                               : src.convertToFormat(QImage::Format_Indexed8);
    const QList<QRgb> table = indexed.colorTable();
    detail::prepare_destination(dst, indexed.width(), indexed.height(), RGB);
    for (int y = 0; y < indexed.height(); ++y) {
        const std::uint8_t* in = indexed.constScanLine(y);
        std::uint8_t* out = dst.scanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            // An index past the end of the colour table becomes black instead of reading outside
            // it.
            const QRgb c = in[x] < table.size() ? table[in[x]] : 0;
            out[3 * x + 0] = static_cast<std::uint8_t>(qRed(c));
            out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
            out[3 * x + 2] = static_cast<std::uint8_t>(qBlue(c));
        }
    }
}

void grey_to_rgb(const QImage& src, QImage& dst) {
    detail::prepare_destination(dst, src.width(), src.height(), RGB);
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.constScanLine(y);
        std::uint8_t* out = dst.scanLine(y);
        for (int x = 0; x < src.width(); ++x) {
            out[3 * x + 0] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
    }
}

// Copies row by row because the two strides may differ; padding bytes are not copied.
void copy_pixels(const QImage& src, QImage& dst) {
    detail::prepare_destination(dst, src.width(), src.height(), src.format());
    const int row_bytes = src.width() * detail::bytes_per_pixel(src);
    for (int y = 0; y < src.height(); ++y) {
        std::memcpy(dst.scanLine(y), src.constScanLine(y), row_bytes);
    }
}

}  // namespace

void to_host_format(const QImage& image, QImage& dst) {
    if (image.isNull()) throw std::invalid_argument("to_host_format: empty image");
    if (is_host_format(image)) {
        // Shares the pixels, so the destination's former buffer is given up and a later write to
        // either image has to detach first.
        dst = image;
        return;
    }
    // If image and dst are the same object, preparing dst replaces what image refers to; this copy
    // keeps the original pixels alive.
    const QImage src = image;
    const QImage::Format format = src.format();
    if (format == QImage::Format_Grayscale8) {
        grey_to_rgb(src, dst);
    } else if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
               format == QImage::Format_MonoLSB) {
        palette_to_rgb(src, dst);
    } else {
        const bool alpha = !is_palette_or_grey(format) && src.hasAlphaChannel();
        copy_pixels(src.convertToFormat(alpha ? RGBA : RGB), dst);
    }
}

QImage to_host_format(const QImage& image) {
    QImage out;
    to_host_format(image, out);
    return out;
}

void crop(const QImage& image, const QRect& box, QImage& dst) {
    detail::require_host_format(image, "crop");
    if (box.width() < 1 || box.height() < 1) throw std::invalid_argument("crop: empty box");
    const QImage src = image;
    const int bpp = detail::bytes_per_pixel(src);
    detail::prepare_destination(dst, box.width(), box.height(), src.format());
    // QRect edges are inclusive: right() is left() + width() - 1, hence the > against bottom()
    // below.
    const QRect inside = box.intersected(src.rect());
    for (int y = 0; y < box.height(); ++y) {
        std::uint8_t* out = dst.scanLine(y);
        const int sy = box.top() + y;
        if (inside.isEmpty() || sy < inside.top() || sy > inside.bottom()) {
            std::memset(out, 0, static_cast<std::size_t>(box.width()) * bpp);
            continue;
        }
        // For a box from x = -2, 10 wide, over an image 5 wide, the box covers -2..7 and the
        // overlap 0..4. That gives left = 2 and right = 7 - 4 = 3, and 2 + 5 + 3 fills the row.
        const int left = inside.left() - box.left();
        const int right = box.right() - inside.right();
        std::memset(out, 0, static_cast<std::size_t>(left) * bpp);
        std::memcpy(out + left * bpp, src.constScanLine(sy) + inside.left() * bpp,
                    static_cast<std::size_t>(inside.width()) * bpp);
        std::memset(out + (left + inside.width()) * bpp, 0, static_cast<std::size_t>(right) * bpp);
    }
}

QImage crop(const QImage& image, const QRect& box) {
    QImage out;
    crop(image, box, out);
    return out;
}

void blend(const QImage& a, const QImage& b, double weight, QImage& dst) {
    detail::require_host_format(a, "blend");
    detail::require_host_format(b, "blend");
    if (a.size() != b.size() || a.format() != b.format()) {
        throw std::invalid_argument("blend: images do not match");
    }
    // NaN fails both clamp comparisons in blend_scalar() and would reach the cast to a byte.
    if (!std::isfinite(weight)) throw std::invalid_argument("blend: weight is not a number");
    const QImage first = a;
    const QImage second = b;
    detail::prepare_destination(dst, first.width(), first.height(), first.format());
    // Fetched once, so the whole image is blended at one level even if set_kernel_level() is
    // called meanwhile.
    const detail::Kernels& k = detail::active_kernels();
    const int row_bytes = first.width() * detail::bytes_per_pixel(first);
    // Pillow receives the weight as a C float.
    const float w = static_cast<float>(weight);
    const int h = first.height();
    // The destination's rows are found here once: a non-const QImage access
    // on the helper's thread would race with this one.
    std::uint8_t* const out = dst.bits();
    const qsizetype out_stride = dst.bytesPerLine();
    // The lambda writes just the rows begin to end - 1 and captures locals by reference, so it
    // must not run after this function returns.
    detail::run_row_pieces(h, static_cast<std::size_t>(row_bytes) * h, detail::SHARE_BYTES,
                           [&](int, int begin, int end) {
                               for (int y = begin; y < end; ++y) {
                                   k.blend(first.constScanLine(y), second.constScanLine(y), w,
                                           row_bytes, out + y * out_stride);
                               }
                           });
}

QImage blend(const QImage& a, const QImage& b, double weight) {
    QImage out;
    blend(a, b, weight, out);
    return out;
}

// The note reads "previous serial first-end ...": "7 8 0-4 10-12" gives previous 7, serial 8 and
// the spans [0, 4) and [10, 12). Two numbers alone are a valid note with no changed rows, which
// differs from having no note. One malformed part rejects the whole note, so a caller does not get
// a partial list.
std::optional<ChangedRows> changed_rows(const QImage& image) {
    const QString note = image.text(QLatin1String(CHANGED_ROWS_KEY));
    if (note.isEmpty()) return std::nullopt;
    const QStringList parts = note.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    ChangedRows rows;
    bool ok = false;
    rows.previous = parts[0].toLongLong(&ok);
    if (!ok) return std::nullopt;
    rows.serial = parts[1].toLongLong(&ok);
    if (!ok) return std::nullopt;
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const QStringList span = parts[i].split(u'-');
        bool first_ok = false;
        bool end_ok = false;
        // A negative bound adds a third piece at its minus sign and is refused here.
        if (span.size() != 2) return std::nullopt;
        const int first = span[0].toInt(&first_ok);
        const int end = span[1].toInt(&end_ok);
        if (!first_ok || !end_ok) return std::nullopt;
        rows.spans.emplace_back(first, end);
    }
    return rows;
}

// The start rounds down and the end rounds up, so a partly touched reduced row counts: [5, 9) with
// factor 4 gives 5 / 4 = 1 and (9 + 3) / 4 = 3, marking rows 1 and 2. Marks are added and not
// cleared, so calls can accumulate. The factor must be at least 1.
void mark_rows(const std::vector<std::pair<int, int>>& spans, int factor, std::vector<bool>& rows) {
    const auto count = static_cast<long long>(rows.size());
    for (const auto& [first, end] : spans) {
        const long long top = std::max(0, first) / factor;
        const long long bottom =
            std::min(count, (static_cast<long long>(end) + factor - 1) / factor);
        for (long long y = top; y < bottom; ++y) rows[static_cast<std::size_t>(y)] = true;
    }
}

void set_changed_rows(QImage& image, const std::optional<ChangedRows>& rows) {
    if (!rows) {
        // An image without a note is left alone, since setText() modifies the image and can detach
        // it from copies sharing its pixels. Storing an empty string counts as clearing because
        // changed_rows() treats empty text as no note.
        if (!image.text(QLatin1String(CHANGED_ROWS_KEY)).isEmpty())
            image.setText(QLatin1String(CHANGED_ROWS_KEY), QString());
        return;
    }
    // The layout must stay in step with the parser in changed_rows().
    QString note = QString::number(rows->previous) + u' ' + QString::number(rows->serial);
    for (const auto& [first, end] : rows->spans)
        note += u' ' + QString::number(first) + u'-' + QString::number(end);
    image.setText(QLatin1String(CHANGED_ROWS_KEY), note);
}

}  // namespace lumetra::imaging
