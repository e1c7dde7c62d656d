/*
 * Darkens an RGB or RGBA image to a percentage of its brightness, leaving alpha alone. The
 * percentage becomes a factor out of 256, and ranges of rows then go to the active kernel;
 * dim_scalar does the same arithmetic byte by byte.
 */
#include "app/core/imaging/imaging.h"

#include "app/core/imaging/imaging_kernels.h"
#include "app/core/imaging/imaging_parallel.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace lumetra::imaging {

namespace detail {

void dim_scalar(const std::uint8_t* src, std::uint8_t* dst, int bytes, int bpp, int factor) {
    const auto f = static_cast<unsigned>(factor);
    for (int i = 0; i < bytes; ++i) {
        const bool alpha = bpp == 4 && (i & 3) == 3;
        // The sum cannot overflow a byte: 255 at factor 256 gives 65408 >> 8 = 255.
        dst[i] = alpha ? src[i] : static_cast<std::uint8_t>((src[i] * f + 128u) >> 8);
    }
}

}  // namespace detail

int dim_factor(int percent) {
    const int p = std::clamp(percent, 0, 100);
    // Rounds to nearest: 33 gives 8498 / 100 = 84. 100 gives exactly 256, which leaves every byte
    // unchanged.
    return (p * 256 + 50) / 100;
}

void dim(const QImage& image, int percent, QImage& dst) {
    detail::require_host_format(image, "dim");
    // Held here so that a `dst` that is the source itself still reads the
    // old pixels: prepare_destination then gives `dst` a buffer of its own.
    const QImage src = image;
    detail::prepare_destination(dst, src.width(), src.height(), src.format());
    const int factor = dim_factor(percent);
    const int bpp = detail::bytes_per_pixel(src);
    const int row_bytes = src.width() * bpp;
    const int h = src.height();
    const detail::Kernels& k = detail::active_kernels();
    // Taken once before the rows are split, because bits() may detach the image; the pieces then
    // write disjoint rows through the plain pointer.
    std::uint8_t* const out = dst.bits();
    const qsizetype out_stride = dst.bytesPerLine();
    detail::run_row_pieces(h, static_cast<std::size_t>(row_bytes) * h, detail::SHARE_BYTES,
                           [&](int, int begin, int end) {
                               for (int y = begin; y < end; ++y) {
                                   k.dim(src.constScanLine(y), out + y * out_stride, row_bytes, bpp,
                                         factor);
                               }
                           });
}

QImage dim(const QImage& image, int percent) {
    QImage out;
    dim(image, percent, out);
    return out;
}

}  // namespace lumetra::imaging
