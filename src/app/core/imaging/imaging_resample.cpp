// The Lanczos resampler. Frames scaled here must look exactly like frames a
// theme script scaled with Pillow, so the weights, their rounding to fixed
// point, the order of the two passes and the 8-bit clip between them follow
// Pillow's resampler step by step.
#include "app/core/imaging/imaging.h"
#include "app/core/imaging/imaging_kernels.h"
#include "app/core/imaging/imaging_parallel.h"

#include <algorithm>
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
    // At 0 the quotient below would be 0 / 0, and the resulting NaN would spread through the sum
    // of weights to every tap of that output.
    if (x == 0.0) return 1.0;
    x = x * std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos(double x) {
    if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3);
    return 0.0;
}

constexpr double LANCZOS_SUPPORT = 3.0;

// Each output pixel is a weighted sum of w.count[xx] neighbouring source pixels, starting at
// w.first[xx]. The weight rows are w.stride apart, and only the first count entries of a row are
// read. With BPP a template argument, the loops over the channels have a fixed length.
template <int BPP>
void horizontal_scalar(const Weights& w, const std::uint8_t* src, std::uint8_t* dst) {
    for (int xx = 0; xx < w.out_size; ++xx) {
        const std::int32_t* k = &w.fixed[static_cast<std::size_t>(xx) * w.stride];
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(w.first[xx]) * BPP;
        std::int32_t sum[BPP];
        // Half of one in the weights' fixed-point scale, so that dropping the fraction bits
        // afterwards rounds to nearest instead of down.
        for (int c = 0; c < BPP; ++c) sum[c] = 1 << (PRECISION_BITS - 1);
        for (int x = 0; x < w.count[xx]; ++x) {
            for (int c = 0; c < BPP; ++c) sum[c] += s[x * BPP + c] * k[x];
        }
        for (int c = 0; c < BPP; ++c) dst[xx * BPP + c] = clip_fixed(sum[c]);
    }
}

}  // namespace

// Works in two rounds: the weights are first found as doubles in rows of max_taps, then rounded
// into rows of w.stride, which is known only once the widest output has been seen. Both sizes must
// be at least 1. For 100 -> 50 the scale is 2 and the support 6; output 10 has its centre at 21
// and reads inputs 15 .. 26, 12 taps.
void compute_weights(int in_size, int out_size, Weights& w) {
    // Pillow takes the source box as floats, so the scale is computed from a
    // float difference; for whole-pixel sizes this is the plain ratio.
    const double scale = static_cast<double>(static_cast<float>(in_size) - 0.0f) / out_size;
    // When shrinking, the filter is stretched by the scale so that it spans all the source pixels
    // an output stands for; when enlarging it keeps its radius of three source pixels.
    const double filterscale = scale < 1.0 ? 1.0 : scale;
    const double support = LANCZOS_SUPPORT * filterscale;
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
        // The cast truncates toward zero, so adding 0.5 rounds to the nearest pixel. Negative
        // results may round differently, but they are clamped to 0 anyway.
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        // From here on xmax is a number of taps, no longer an end index.
        xmax -= xmin;
        for (int x = 0; x < xmax; ++x) {
            // The distance from the centre of source pixel x + xmin to the output's centre, in
            // units of the unstretched filter: for pixel 15, centre 21 and scale 2 it is (15 - 21
            // + 0.5) / 2 = -2.75.
            const double v = lanczos((x + xmin - center + 0.5) * ss);
            k[x] = v;
            ww += v;
        }
        double* row = &all[static_cast<std::size_t>(xx) * max_taps];
        // Dividing by the sum makes the weights add up to 1 even where the picture's edge cut the
        // filter short, so flat areas keep their brightness up to the border.
        for (int x = 0; x < xmax; ++x) row[x] = ww != 0.0 ? k[x] / ww : k[x];
        w.first[xx] = xmin;
        w.count[xx] = xmax;
        if (xmax > widest) widest = xmax;
    }

    w.stride = widest;
    w.fixed.assign(static_cast<std::size_t>(out_size) * widest, 0);
    for (int xx = 0; xx < out_size; ++xx) {
        for (int x = 0; x < w.count[xx]; ++x) {
            const double v = all[static_cast<std::size_t>(xx) * max_taps + x];
            const double scaled = v * (1 << PRECISION_BITS);
            // The cast drops the fraction toward zero, so the half must carry the sign of the
            // weight: -2.7 becomes -3.2 and then -3, where adding 0.5 would give -2.
            w.fixed[static_cast<std::size_t>(xx) * widest + x] =
                static_cast<std::int32_t>(v < 0 ? -0.5 + scaled : 0.5 + scaled);
        }
    }
}

// The scalar loop reads exactly the taps of each output, so it needs no bytes past the end of the
// row.
int horizontal_padding_portable(int) {
    return 0;
}

// horizontal_portable works from the weights directly; resetting the table drops whatever another
// kernel set had built in it.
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

// begin and end count bytes, not pixels, since each channel is summed on its own. dst and the rows
// all point at the start of their row, not at begin, so a caller can do just part of a row.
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
    // The flag makes sense only for 4-byte pixels: it takes every fourth byte as alpha.
    if (unpremultiply) unpremultiply_scalar(dst, bytes / 4);
}

void premultiply_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    for (int i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        for (int c = 0; c < 3; ++c) {
            // Together with the next line this is src[c] * a / 255 rounded to nearest, without a
            // division. For 200 at alpha 128: t = 25728, (100 + 25728) >> 8 = 100, and the exact
            // value is 100.39.
            const unsigned t = src[c] * a + 128;
            dst[c] = static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
        }
        dst[3] = static_cast<std::uint8_t>(a);
    }
}

void unpremultiply_scalar(std::uint8_t* p, int count) {
    for (int i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        // Alpha 0 would divide by zero, and at 255 the colours are already right.
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = (255u * p[c]) / a;
            // The filter's negative lobes can leave a colour larger than its alpha: 120 at alpha
            // 100 gives 306, which would wrap to 50 without the limit.
            p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
    }
}

}  // namespace detail

using detail::active_kernels;
using detail::HorizontalTable;
using detail::Kernels;
using detail::Weights;

namespace {

// The weights of outputs begin .. begin + count - 1 of `full`.
void slice_weights(const Weights& full, int begin, int count, Weights& out) {
    // Input positions stay those of the full resize, and the stride stays the full one even if
    // these outputs need fewer taps, so whole weight rows can be copied. With begin 10, count 5
    // and stride 12, entries 120 .. 179 of `fixed` are taken.
    out.in_size = full.in_size;
    out.out_size = count;
    out.stride = full.stride;
    out.first.assign(full.first.begin() + begin, full.first.begin() + begin + count);
    out.count.assign(full.count.begin() + begin, full.count.begin() + begin + count);
    const auto stride = static_cast<std::ptrdiff_t>(full.stride);
    out.fixed.assign(full.fixed.begin() + begin * stride,
                     full.fixed.begin() + (begin + count) * stride);
}

// One direction's weights for a window of its outputs, kept while the sizes
// and the window stay the same: a stream resizes every frame alike.
struct WindowWeights {
    // The five values down to `shift` are the key that the weights below belong to. Sizes of 0
    // match no real resize, so the first update computes.
    int in_size = 0;
    int out_size = 0;
    int begin = 0;
    int count = 0;
    int shift = 0;
    Weights weights;
    int lowest = 0;   // the first input any output reads
    int highest = 0;  // one past the last

    // Weights of outputs first .. first + n - 1 of an in -> out resize,
    // reading inputs from `shift` on. True when they were computed anew.
    bool update(int in, int out, int first, int n, int from = 0) {
        if (in == in_size && out == out_size && first == begin && n == count && from == shift) {
            return false;
        }
        Weights full;
        compute_weights(in, out, full);
        if (first == 0 && n == out) {
            weights = std::move(full);
        } else {
            slice_weights(full, first, n, weights);
        }
        // Turns picture columns into columns of the part: input 15 becomes 5 when the part starts
        // at 10. It becomes -5 when the part starts at 20, which reads_within then reports.
        for (int& f : weights.first) f -= from;
        // Starts from a real position rather than 0, which the minimum below could never rise
        // above.
        lowest = weights.first.empty() ? 0 : weights.first.front();
        highest = 0;
        for (int i = 0; i < weights.out_size; ++i) {
            lowest = std::min(lowest, weights.first[i]);
            highest = std::max(highest, weights.first[i] + weights.count[i]);
        }
        in_size = in;
        out_size = out;
        begin = first;
        count = n;
        shift = from;
        return true;
    }

    // Whether every output reads only inputs 0 .. available - 1.
    bool reads_within(int available) const { return lowest >= 0 && highest <= available; }
};

}  // namespace

// Everything kept from one call to the next. The buffers grow when a job needs more and do not
// shrink, so repeated resizes of one size allocate no new working memory.
struct Resampler::State {
    WindowWeights horizontal;
    WindowWeights vertical;
    HorizontalTable table;
    // The kernel set that `table` was built by; null means the table must be built again.
    const Kernels* table_kernels = nullptr;
    // One staged source row, padded, for each piece of the horizontal pass.
    std::vector<std::uint8_t> staging[detail::SHARE_PIECES];
    std::vector<std::uint8_t> intermediate;  // output of the horizontal pass
    std::vector<const std::uint8_t*> rows;   // rows the vertical pass reads
};

// The constructor, destructor and moves are defined here because the owning pointer needs the
// complete State to create and delete it. A moved-from Resampler has no State, so it must be
// assigned to before it resizes again.
Resampler::Resampler() : _state(std::make_unique<State>()) {}
Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

void Resampler::resize(const QImage& image, int width, int height, QImage& dst) {
    resize(image, width, height, QRect(0, 0, width, height), dst);
}

void Resampler::resize(const QImage& image, int width, int height, const QRect& window,
                       QImage& dst) {
    resize_part(image, 0, image.width(), width, height, window, dst);
}

// `part` holds the columns from part_left on of a picture whole_width wide, with its full height.
// Weights are computed for the whole picture and then shifted, so the window comes out as if cut
// from a resize of the whole. The argument checks and the column checks come before dst is
// prepared, so a call they reject leaves dst as it was.
void Resampler::resize_part(const QImage& part, int part_left, int whole_width, int width,
                            int height, const QRect& window, QImage& dst) {
    detail::require_host_format(part, "resize_lanczos");
    if (width < 1 || height < 1) throw std::invalid_argument("resize_lanczos: empty target size");
    if (window.isEmpty() || !QRect(0, 0, width, height).contains(window)) {
        throw std::invalid_argument("resize_lanczos: the window is not inside the target size");
    }
    const QImage src = part;  // keeps the source alive if dst is the same object
    const int part_w = src.width();
    const int in_w = whole_width;
    const int in_h = src.height();
    if (part_left < 0 || part_left + part_w > in_w) {
        throw std::invalid_argument("resize_lanczos: the part is not inside the picture");
    }
    const auto outside = [] {
        return std::invalid_argument("resize_lanczos: the window needs columns outside the part");
    };
    const int bpp = detail::bytes_per_pixel(src);
    const bool alpha = bpp == 4;
    const QImage::Format format = src.format();
    const int out_w = window.width();
    const int out_h = window.height();
    // Without a horizontal pass the window's columns are read in place.
    const int x_offset = (window.left() - part_left) * bpp;
    // QRect::right() is the last column inside the window, hence >= against the part's end.
    if (width == in_w && (window.left() < part_left || window.right() >= part_left + part_w)) {
        throw outside();
    }

    // Rows are copied as they are: a trip through premultiplied alpha would lose colour precision
    // in translucent pixels.
    if (in_w == width && in_h == height) {
        detail::prepare_destination(dst, out_w, out_h, format);
        const int row_bytes = out_w * bpp;
        for (int y = 0; y < out_h; ++y) {
            std::memcpy(dst.scanLine(y), src.constScanLine(window.top() + y) + x_offset, row_bytes);
        }
        return;
    }

    State& s = *_state;
    const Kernels& k = active_kernels();
    const bool need_h = width != in_w;
    const bool need_v = height != in_h;
    if (need_h) {
        // The table is derived from these weights, so new weights make it out of date even if the
        // kernel set is the same.
        if (s.horizontal.update(in_w, width, window.left(), out_w, part_left)) {
            s.table_kernels = nullptr;
        }
        if (!s.horizontal.reads_within(part_w)) throw outside();
    }
    if (need_v) s.vertical.update(in_h, height, window.top(), out_h);

    detail::prepare_destination(dst, out_w, out_h, format);
    // Fetched once, before any work is shared: bits() may detach the image, which must not happen
    // while two threads write to it.
    std::uint8_t* out = dst.bits();
    const qsizetype out_stride = dst.bytesPerLine();
    const int out_row_bytes = out_w * bpp;

    // Only the source rows that the vertical pass reads go through the
    // horizontal pass, and only the window's columns come out of it.
    int y_first = window.top();
    int y_last = window.top() + out_h;
    if (need_v) {
        const Weights& v = s.vertical.weights;
        // Both ends of the range move forward with the output, so the first and last outputs bound
        // all the rows needed. For 100 -> 50 rows and a window of outputs 10 .. 14, these are rows
        // 15 .. 34, a span of 20.
        y_first = v.first.front();
        y_last = v.first.back() + v.count.back();
    }
    const int span = y_last - y_first;

    const std::uint8_t* mid = nullptr;  // rows y_first .. y_last - 1, possibly premultiplied
    qsizetype mid_stride = 0;
    if (need_h) {
        const Weights& h = s.horizontal.weights;
        // The kernel set decides the layout of the table, so a table is used only with the set
        // that built it.
        if (s.table_kernels != &k) {
            k.build_horizontal_table(h, s.table);
            s.table_kernels = &k;
        }
        const std::size_t row_bytes = static_cast<std::size_t>(part_w) * bpp;
        // Depends on s.table.pairs, so the table must be up to date before this line.
        const std::size_t padded = row_bytes + k.horizontal_padding(s.table.pairs);
        std::uint8_t* target = out;
        qsizetype target_stride = out_stride;
        // With a vertical pass to follow, the rows go to the intermediate buffer, packed without
        // gaps; otherwise they land directly in dst.
        if (need_v) {
            const std::size_t bytes = static_cast<std::size_t>(out_row_bytes) * span;
            if (s.intermediate.size() < bytes) s.intermediate.resize(bytes);
            target = s.intermediate.data();
            target_stride = out_row_bytes;
        }
        // Sized here, not in the pieces: nothing may throw on the helper.
        for (std::vector<std::uint8_t>& row : s.staging) {
            if (row.size() < padded) row.assign(padded, 0);
        }
        // Each piece has its own staging row and writes its own target rows, so the two threads
        // share nothing they write.
        detail::run_row_pieces(span, static_cast<std::size_t>(out_row_bytes) * span,
                               detail::SHARE_COMPUTE_BYTES, [&](int piece, int begin, int end) {
                                   std::vector<std::uint8_t>& row = s.staging[piece];
                                   for (int y = y_first + begin; y < y_first + end; ++y) {
                                       const std::uint8_t* line = src.constScanLine(y);
                                       if (alpha) {
                                           // Colours are weighted by alpha before filtering, so
                                           // the hidden colour of transparent pixels does not
                                           // bleed into their neighbours.
                                           k.premultiply(line, row.data(), part_w);
                                       } else {
                                           std::memcpy(row.data(), line, row_bytes);
                                       }
                                       // Alpha is divided out only in the last pass that runs:
                                       // here if there is no vertical pass, else there.
                                       k.horizontal(h, s.table, bpp, alpha && !need_v, row.data(),
                                                    target + (y - y_first) * target_stride);
                                   }
                               });
        mid = target;
        mid_stride = target_stride;
    } else if (alpha) {
        // Only the height changes, so just the window's columns are premultiplied, and the
        // vertical pass reads them from the intermediate buffer.
        const std::size_t bytes = static_cast<std::size_t>(out_row_bytes) * span;
        if (s.intermediate.size() < bytes) s.intermediate.resize(bytes);
        for (int y = y_first; y < y_last; ++y) {
            k.premultiply(
                src.constScanLine(y) + x_offset,
                s.intermediate.data() + static_cast<std::size_t>(y - y_first) * out_row_bytes,
                out_w);
        }
        mid = s.intermediate.data();
        mid_stride = out_row_bytes;
    } else {
        // Opaque pixels need no preparation, so the vertical pass reads the source in place.
        mid = src.constBits() + y_first * src.bytesPerLine() + x_offset;
        mid_stride = src.bytesPerLine();
    }

    if (need_v) {
        const Weights& v = s.vertical.weights;
        if (s.rows.size() < static_cast<std::size_t>(span)) s.rows.resize(span);
        // Filled in before the work is shared; the pieces only read it.
        for (int i = 0; i < span; ++i) s.rows[i] = mid + i * mid_stride;
        detail::run_row_pieces(out_h, static_cast<std::size_t>(out_row_bytes) * out_h,
                               detail::SHARE_COMPUTE_BYTES, [&](int, int begin, int end) {
                                   for (int yy = begin; yy < end; ++yy) {
                                       // v.first counts source rows while s.rows starts at
                                       // y_first: with y_first 15, an output whose first row is 23
                                       // starts at s.rows[8].
                                       k.vertical(&s.rows[v.first[yy] - y_first],
                                                  &v.fixed[static_cast<std::size_t>(yy) * v.stride],
                                                  v.count[yy], out_row_bytes, alpha,
                                                  out + yy * out_stride);
                                   }
                               });
    }
}

// Tells a caller which columns a part must hold for resize_part to produce these outputs, as a
// first column and one past the last. For 100 -> 50 and outputs 10 .. 14 it returns {15, 35}. It
// computes the weights afresh on each call.
std::pair<int, int> Resampler::source_columns(int in_size, int out_size, int begin, int count) {
    if (in_size < 1 || count < 1 || begin < 0 || begin + count > out_size) {
        throw std::invalid_argument("resize_lanczos: no such outputs");
    }
    WindowWeights w;
    w.update(in_size, out_size, begin, count);
    return {w.lowest, w.highest};
}

// Builds a new Resampler each time, so nothing is reused between calls; for a run of equal frames,
// keep one Resampler instead.
void resize_lanczos(const QImage& image, int width, int height, QImage& dst) {
    Resampler resampler;
    resampler.resize(image, width, height, dst);
}

QImage resize_lanczos(const QImage& image, int width, int height) {
    QImage out;
    resize_lanczos(image, width, height, out);
    return out;
}

}  // namespace lumetra::imaging
