// Quarter and half turns. A turn reads the source along columns, so it is
// done in square tiles that fit the first-level cache; otherwise every pixel
// read would pull in a fresh cache line.
#include "app/core/imaging/imaging.h"
#include "app/core/imaging/imaging_kernels.h"
#include "app/core/imaging/imaging_parallel.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace lumetra::imaging {

namespace detail {

namespace {

constexpr int TILE = 32;

template <int BPP>
void turn_rect(const std::uint8_t* src, int src_stride, int x0, int y0, int x1, int y1, int width,
               int height, int degrees, std::uint8_t* dst, int dst_stride) {
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * src_stride;
        for (int x = x0; x < x1; ++x) {
            int dx = 0;
            int dy = 0;
            if (degrees == 90) {
                dx = y;
                dy = width - 1 - x;
            } else if (degrees == 180) {
                dx = width - 1 - x;
                dy = height - 1 - y;
            } else {
                dx = height - 1 - y;
                dy = x;
            }
            std::memcpy(dst + static_cast<std::ptrdiff_t>(dy) * dst_stride + dx * BPP, s + x * BPP,
                        BPP);
        }
    }
}

}  // namespace

void rotate_scalar(const std::uint8_t* src, int src_stride, int x0, int y0, int x1, int y1,
                   int width, int height, int bpp, int degrees, std::uint8_t* dst, int dst_stride) {
    if (bpp == 4) {
        turn_rect<4>(src, src_stride, x0, y0, x1, y1, width, height, degrees, dst, dst_stride);
    } else {
        turn_rect<3>(src, src_stride, x0, y0, x1, y1, width, height, degrees, dst, dst_stride);
    }
}

void rotate_portable(const std::uint8_t* src, int src_stride, int width, int height, int bpp,
                     int degrees, std::uint8_t* dst, int dst_stride, bool /*large*/) {
    for (int ty = 0; ty < height; ty += TILE) {
        const int y1 = ty + TILE < height ? ty + TILE : height;
        for (int tx = 0; tx < width; tx += TILE) {
            const int x1 = tx + TILE < width ? tx + TILE : width;
            rotate_scalar(src, src_stride, tx, ty, x1, y1, width, height, bpp, degrees, dst,
                          dst_stride);
        }
    }
}

}  // namespace detail

void rotate(const QImage& image, int degrees, QImage& dst) {
    detail::require_host_format(image, "rotate");
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
        throw std::invalid_argument("rotate: angle must be 0, 90, 180 or 270, not " +
                                    std::to_string(degrees));
    }
    const QImage src = image;
    const int w = src.width();
    const int h = src.height();
    const bool quarter = degrees == 90 || degrees == 270;
    detail::prepare_destination(dst, quarter ? h : w, quarter ? w : h, src.format());
    const int bpp = detail::bytes_per_pixel(src);
    if (degrees == 0) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst.scanLine(y), src.constScanLine(y), static_cast<std::size_t>(w) * bpp);
        }
        return;
    }
    const std::uint8_t* const in = src.constBits();
    const int ss = static_cast<int>(src.bytesPerLine());
    std::uint8_t* const out = dst.bits();
    const int ds = static_cast<int>(dst.bytesPerLine());
    const auto& turn = detail::active_kernels().rotate;
    // A turn of a frame that fits the core's cache is bound by instructions
    // rather than memory, so it too is worth sharing; only a frame past the
    // cache takes the kernels' large-frame paths.
    const std::size_t bytes = static_cast<std::size_t>(ss) * h;
    const bool large = bytes >= detail::SHARE_BYTES;
    if (bytes < detail::SHARE_COMPUTE_BYTES) {
        turn(in, ss, w, h, bpp, degrees, out, ds, false);
        return;
    }
    // A shared image is turned in strips, each a smaller image of its own
    // that lands in a strip of whole rows of the result, so that no two
    // threads ever write the same cache line: a half turn takes rows y0 ..
    // y1 - 1 of the source to the bottom-up rows h - y1 .. h - y0 - 1; a
    // quarter turn takes columns x0 .. x1 - 1 to rows w - x1 .. w - x0 - 1
    // (90) or x0 .. x1 - 1 (270). Strips are whole multiples of the
    // kernels' 8-pixel tiles.
    const bool half = degrees == 180;
    const int extent = half ? h : w;
    const int per_piece = (extent / detail::SHARE_PIECES + 7) & ~7;
    const int pieces = (extent + per_piece - 1) / per_piece;
    detail::run_pieces(pieces, [&](int piece) {
        const int a = piece * per_piece;
        const int b = a + per_piece < extent ? a + per_piece : extent;
        if (half) {
            turn(in + static_cast<std::ptrdiff_t>(a) * ss, ss, w, b - a, bpp, degrees,
                 out + static_cast<std::ptrdiff_t>(h - b) * ds, ds, large);
        } else {
            const int first_row = degrees == 90 ? w - b : a;
            turn(in + static_cast<std::ptrdiff_t>(a) * bpp, ss, b - a, h, bpp, degrees,
                 out + static_cast<std::ptrdiff_t>(first_row) * ds, ds, large);
        }
    });
}

QImage rotate(const QImage& image, int degrees) {
    QImage out;
    rotate(image, degrees, out);
    return out;
}

}  // namespace lumetra::imaging
