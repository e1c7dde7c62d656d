// The Lanczos resampler. Frames scaled here must look exactly like frames a
// theme script scaled with Pillow, so the weights, their rounding to fixed
// point, the order of the two passes and the 8-bit clip between them follow
// Pillow's resampler step by step.
#include "app/core/imaging.h"
#include "app/core/imaging_kernels.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace lumetra::imaging {

namespace detail {

namespace {

// Three-lobe Lanczos: sinc(x) * sinc(x / 3) on [-3, 3). The operations and
// their order are kept as Pillow has them, since a weight that differs in
// its last bit can round to a different fixed-point value.
double sinc(double x) {
    // The centre tap would otherwise be 0 / 0, a NaN that spreads into the whole sum of weights.
    if (x == 0.0) return 1.0;
    x = x * std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos(double x) {
    // The upper end is open: a distance of exactly 3 weighs nothing, while -3 still goes through
    // the formula.
    if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3);
    return 0.0;
}

constexpr double LANCZOS_SUPPORT = 3.0;

// Each channel's sum starts at half a fixed-point unit, so that dropping the fraction bits rounds
// to nearest instead of down. Lanczos weights can be negative, so a sum may leave the 0 to 255
// range and has to be clipped before it is stored.
template <int BPP>
void horizontal_scalar(const Weights& w, const std::uint8_t* src, std::uint8_t* dst) {
    for (int xx = 0; xx < w.out_size; ++xx) {
        const std::int32_t* k = &w.fixed[static_cast<std::size_t>(xx) * w.stride];
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(w.first[xx]) * BPP;
        std::int32_t sum[BPP];
        for (int c = 0; c < BPP; ++c) sum[c] = 1 << (PRECISION_BITS - 1);
        for (int x = 0; x < w.count[xx]; ++x) {
            for (int c = 0; c < BPP; ++c) sum[c] += s[x * BPP + c] * k[x];
        }
        for (int c = 0; c < BPP; ++c) dst[xx * BPP + c] = clip_fixed(sum[c]);
    }
}

}  // namespace

// Gives each output pixel the run of source pixels it draws on and their fixed-point weights. From
// 100 to 50 pixels, scale is 2 and support 6; output pixel 10 has its centre at 21, so its window
// is 15 to 26: first 15, count 12.
void compute_weights(int in_size, int out_size, Weights& w) {
    // Pillow takes the source box as floats, so the scale is computed from a
    // float difference; for whole-pixel sizes this is the plain ratio.
    const double scale = static_cast<double>(static_cast<float>(in_size) - 0.0f) / out_size;
    // Shrinking widens the kernel so that every source pixel contributes; enlarging keeps it at
    // three source pixels a side. From 100 to 200, scale is 0.5 but support stays 3.
    const double filterscale = scale < 1.0 ? 1.0 : scale;
    const double support = LANCZOS_SUPPORT * filterscale;
    // Upper bound of a window's length, which sizes both `k` and the rows of `all`.
    const int max_taps = static_cast<int>(std::ceil(support)) * 2 + 1;

    w.in_size = in_size;
    w.out_size = out_size;
    w.first.assign(out_size, 0);
    w.count.assign(out_size, 0);
    std::vector<double> k(max_taps);
    std::vector<double> all(static_cast<std::size_t>(out_size) * max_taps, 0.0);
    int widest = 1;
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = 0.0 + (xx + 0.5) * scale;
        const double ss = 1.0 / filterscale;
        double ww = 0.0;
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        xmax -= xmin;
        for (int x = 0; x < xmax; ++x) {
            // Distance between pixel centres, brought back to kernel units. In the 100 to 50 case,
            // source pixel 15 lies at 15.5 - 21 = -5.5, which becomes -2.75.
            const double v = lanczos((x + xmin - center + 0.5) * ss);
            k[x] = v;
            ww += v;
        }
        double* row = &all[static_cast<std::size_t>(xx) * max_taps];
        // Dividing by the sum keeps flat colours flat, also at the edges, where the window is cut
        // short. A zero sum leaves the weights undivided.
        for (int x = 0; x < xmax; ++x) row[x] = ww != 0.0 ? k[x] / ww : k[x];
        w.first[xx] = xmin;
        w.count[xx] = xmax;
        if (xmax > widest) widest = xmax;
    }

    // The rows are repacked from max_taps to the longest window actually found. Shorter rows end
    // in zeros, and readers must step by `stride` but stop at `count`.
    w.stride = widest;
    w.fixed.assign(static_cast<std::size_t>(out_size) * widest, 0);
    for (int xx = 0; xx < out_size; ++xx) {
        for (int x = 0; x < w.count[xx]; ++x) {
            const double v = all[static_cast<std::size_t>(xx) * max_taps + x];
            const double scaled = v * (1 << PRECISION_BITS);
            // The cast truncates towards zero, so half is added away from zero first: 2.7 becomes
            // 3 and -2.7 becomes -3.
            w.fixed[static_cast<std::size_t>(xx) * widest + x] =
                static_cast<std::int32_t>(v < 0 ? -0.5 + scaled : 0.5 + scaled);
        }
    }
}

int horizontal_padding_portable(int) {
    return 0;
}

// The portable kernel reads its weights straight from Weights, so its table stays empty and its
// rows need no padding.
void build_horizontal_table_portable(const Weights&, HorizontalTable& table) {
    table = HorizontalTable{};
}

void horizontal_portable(const Weights& w, const HorizontalTable&, int bpp, bool unpremultiply,
                         const std::uint8_t* src, std::uint8_t* dst) {
    if (bpp == 4) {
        horizontal_scalar<4>(w, src, dst);
        if (unpremultiply) unpremultiply_scalar(dst, w.out_size);
    } else {
        horizontal_scalar<3>(w, src, dst);
    }
}

// Works on bytes, not pixels: the channels of a row are independent here, so one loop serves both
// pixel sizes. `begin` and `end` are byte offsets too.
void vertical_scalar(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                     int begin, int end, std::uint8_t* dst) {
    for (int x = begin; x < end; ++x) {
        std::int32_t sum = 1 << (PRECISION_BITS - 1);
        for (int t = 0; t < count; ++t) sum += rows[t][x] * weights[t];
        dst[x] = clip_fixed(sum);
    }
}

void vertical_portable(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                       int bytes, bool unpremultiply, std::uint8_t* dst) {
    vertical_scalar(rows, weights, count, 0, bytes, dst);
    if (unpremultiply) unpremultiply_scalar(dst, bytes / 4);
}

// Rounds colour * alpha / 255 without dividing. Colour 200 at alpha 128 gives t = 25728, then (100
// + 25728) >> 8 = 100.
void premultiply_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    for (int i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned t = src[c] * a + 128;
            dst[c] = static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
        }
        dst[3] = static_cast<std::uint8_t>(a);
    }
}

// Alpha 0 would divide by zero, and alpha 255 changes nothing. The filter can leave a colour above
// its alpha, hence the cap: 140 at alpha 128 gives 278, stored as 255.
void unpremultiply_scalar(std::uint8_t* p, int count) {
    for (int i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = (255u * p[c]) / a;
            p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
    }
}

}  // namespace detail

using detail::active_kernels;
using detail::HorizontalTable;
using detail::Kernels;
using detail::Weights;

struct Resampler::State {
    // Weights are kept for the last sizes seen: a stream resizes every frame
    // between the same two sizes.
    Weights horizontal;
    Weights vertical;
    HorizontalTable table;
    // The kernel set that built `table`; null marks the table as stale.
    const Kernels* table_kernels = nullptr;
    std::vector<std::uint8_t> row;           // one staged source row, padded
    std::vector<std::uint8_t> intermediate;  // output of the horizontal pass
    std::vector<const std::uint8_t*> rows;   // rows the vertical pass reads
};

Resampler::Resampler() : state_(std::make_unique<State>()) {}
// Defaulted here because unique_ptr needs State complete to delete it. A moved-from Resampler
// holds no State.
Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

// Runs the horizontal pass, then the vertical one, skipping a pass whose size is unchanged. RGBA
// colours are premultiplied before the first pass and divided again in the last, so that hidden
// colours of transparent pixels don't bleed into their neighbours. The buffers in State are shared
// by successive calls, so one Resampler must not resize on two threads at once.
void Resampler::resize(const QImage& image, int width, int height, QImage& dst) {
    detail::require_host_format(image, "resize_lanczos");
    if (width < 1 || height < 1) throw std::invalid_argument("resize_lanczos: empty target size");
    const QImage src = image;  // keeps the source alive if dst is the same object
    const int in_w = src.width();
    const int in_h = src.height();
    const int bpp = detail::bytes_per_pixel(src);
    const bool alpha = bpp == 4;
    const QImage::Format format = src.format();

    // A plain copy also spares RGBA pixels the rounding of premultiplying and dividing back. Rows
    // are copied singly because the two strides may differ.
    if (in_w == width && in_h == height) {
        detail::prepare_destination(dst, width, height, format);
        const int row_bytes = width * bpp;
        for (int y = 0; y < height; ++y) {
            std::memcpy(dst.scanLine(y), src.constScanLine(y), row_bytes);
        }
        return;
    }

    State& s = *state_;
    const Kernels& k = active_kernels();
    const bool need_h = width != in_w;
    const bool need_v = height != in_h;
    if (need_h && (s.horizontal.in_size != in_w || s.horizontal.out_size != width)) {
        detail::compute_weights(in_w, width, s.horizontal);
        // The table was derived from the old weights, so it must be rebuilt even if the kernels
        // stay the same.
        s.table_kernels = nullptr;
    }
    if (need_v && (s.vertical.in_size != in_h || s.vertical.out_size != height)) {
        detail::compute_weights(in_h, height, s.vertical);
    }

    detail::prepare_destination(dst, width, height, format);
    std::uint8_t* out = dst.bits();
    const qsizetype out_stride = dst.bytesPerLine();
    const int out_row_bytes = width * bpp;

    // Only the source rows that the vertical pass reads go through the
    // horizontal pass.
    int y_first = 0;
    int y_last = in_h;
    if (need_v) {
        // Windows move steadily downwards, so the first one holds the lowest row and the last one
        // the highest. From 100 to 50 rows, the last window starts at 93 and counts 7, giving
        // y_last = 100.
        y_first = s.vertical.first.front();
        y_last = s.vertical.first.back() + s.vertical.count.back();
    }
    const int span = y_last - y_first;

    const std::uint8_t* mid = nullptr;  // rows y_first .. y_last - 1, possibly premultiplied
    qsizetype mid_stride = 0;
    if (need_h) {
        if (s.table_kernels != &k) {
            k.build_horizontal_table(s.horizontal, s.table);
            s.table_kernels = &k;
        }
        const std::size_t row_bytes = static_cast<std::size_t>(in_w) * bpp;
        // Asked for after the table is built, since the padding depends on `table.pairs`.
        const std::size_t padded = row_bytes + k.horizontal_padding(s.table.pairs);
        if (s.row.size() < padded) s.row.assign(padded, 0);
        std::uint8_t* target = out;
        qsizetype target_stride = out_stride;
        // With a vertical pass to follow, rows go to the intermediate buffer, tightly packed;
        // otherwise they land directly in `dst` with its own stride.
        if (need_v) {
            const std::size_t bytes = static_cast<std::size_t>(out_row_bytes) * span;
            if (s.intermediate.size() < bytes) s.intermediate.resize(bytes);
            target = s.intermediate.data();
            target_stride = out_row_bytes;
        }
        for (int y = y_first; y < y_last; ++y) {
            const std::uint8_t* line = src.constScanLine(y);
            if (alpha) {
                k.premultiply(line, s.row.data(), in_w);
            } else {
                std::memcpy(s.row.data(), line, row_bytes);
            }
            // Colours are divided by alpha here only when this is the last pass; the vertical pass
            // needs them premultiplied.
            k.horizontal(s.horizontal, s.table, bpp, alpha && !need_v, s.row.data(),
                         target + (y - y_first) * target_stride);
        }
        mid = target;
        mid_stride = target_stride;
    } else if (alpha) {
        // The width is unchanged here, so a source row has as many pixel bytes as an output row.
        const std::size_t bytes = static_cast<std::size_t>(out_row_bytes) * span;
        if (s.intermediate.size() < bytes) s.intermediate.resize(bytes);
        for (int y = y_first; y < y_last; ++y) {
            k.premultiply(
                src.constScanLine(y),
                s.intermediate.data() + static_cast<std::size_t>(y - y_first) * out_row_bytes,
                in_w);
        }
        mid = s.intermediate.data();
        mid_stride = out_row_bytes;
    } else {
        // RGB rows with an unchanged width need no staging: the vertical pass reads them in place
        // from `src`.
        mid = src.constBits() + y_first * src.bytesPerLine();
        mid_stride = src.bytesPerLine();
    }

    if (need_v) {
        const Weights& v = s.vertical;
        if (s.rows.size() < static_cast<std::size_t>(span)) s.rows.resize(span);
        // Entry 0 stands for source row y_first, which is why the window starts below have y_first
        // subtracted.
        for (int i = 0; i < span; ++i) s.rows[i] = mid + i * mid_stride;
        for (int yy = 0; yy < height; ++yy) {
            k.vertical(&s.rows[v.first[yy] - y_first],
                       &v.fixed[static_cast<std::size_t>(yy) * v.stride], v.count[yy],
                       out_row_bytes, alpha, out + yy * out_stride);
        }
    }
}

void resize_lanczos(const QImage& image, int width, int height, QImage& dst) {
    // The weights and buffers last for this one call; repeated resizes between the same sizes gain
    // from keeping a Resampler.
    Resampler resampler;
    resampler.resize(image, width, height, dst);
}

QImage resize_lanczos(const QImage& image, int width, int height) {
    QImage out;
    resize_lanczos(image, width, height, out);
    return out;
}

}  // namespace lumetra::imaging
