#pragma once

// Internal to the imaging module: the pixel loops, in a portable version and
// in versions for wider vector units, behind one table of function pointers
// chosen at run time. Every version produces the same bytes.

#include <QImage>

#include <cstdint>
#include <vector>

namespace lumetra::imaging::detail {

// Fixed-point weights of one resampling direction, as Pillow computes them:
// output i reads inputs first[i] .. first[i] + count[i] - 1 with the weights
// fixed[i * stride ...], scaled by 2^PRECISION_BITS.
inline constexpr int PRECISION_BITS = 22;

struct Weights {
    int in_size = 0;
    int out_size = 0;
    int stride = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int32_t> fixed;
};

void compute_weights(int in_size, int out_size, Weights& weights);

// Kernel-specific rearrangement of the horizontal weights, built once per
// weight set (empty for kernels that read Weights directly).
struct HorizontalTable {
    int pairs = 0;  // tap pairs per output
    std::vector<std::int16_t> packed;
    std::vector<std::int32_t> offsets;  // first input of each output, in pixels
};

struct Kernels {
    // Bytes that must be readable after the last pixel of a source row given
    // to `horizontal`, for a table with `pairs` tap pairs.
    int (*horizontal_padding)(int pairs);
    void (*build_horizontal_table)(const Weights& weights, HorizontalTable& table);
    // One row: `src` holds weights.in_size pixels of `bpp` bytes,
    // `dst` receives weights.out_size pixels. With `unpremultiply` (RGBA
    // only) the result is turned back into straight alpha on the way out,
    // which saves the last pass a second trip through memory.
    void (*horizontal)(const Weights& weights, const HorizontalTable& table, int bpp,
                       bool unpremultiply, const std::uint8_t* src, std::uint8_t* dst);
    // One output row from `count` input rows of `bytes` bytes each.
    void (*vertical)(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                     int bytes, bool unpremultiply, std::uint8_t* dst);
    // RGBA <-> premultiplied RGBa with Pillow's rounding.
    void (*premultiply)(const std::uint8_t* src, std::uint8_t* dst, int pixels);
    void (*unpremultiply)(std::uint8_t* pixels, int count);
    // Quarter and half turns; `degrees` is 90, 180 or 270. `large` says
    // that the whole result is too big to stay in the cache, so a kernel may
    // write it around the cache.
    void (*rotate)(const std::uint8_t* src, int src_stride, int width, int height, int bpp,
                   int degrees, std::uint8_t* dst, int dst_stride, bool large);
    // One run of bytes of Pillow's blend with a weight already in [0, 1] or not.
    void (*blend)(const std::uint8_t* a, const std::uint8_t* b, float weight, int bytes,
                  std::uint8_t* dst);
    // One run of `bytes` bytes darkened to factor / 256 with rounding,
    // (x * factor + 128) >> 8, factor 0 .. 256. With `bpp` 4 every fourth
    // byte is alpha and is copied as it is; a run starts at a pixel.
    void (*dim)(const std::uint8_t* src, std::uint8_t* dst, int bytes, int bpp, int factor);
    // `pixels` 4-byte pixels to 3-byte ones, each pixel's fourth byte dropped.
    void (*pack_rgbx)(const std::uint8_t* src, std::uint8_t* dst, int pixels);
    // `pixels` 3-byte pixels to 4-byte ones, each fourth byte 255.
    void (*unpack_rgbx)(const std::uint8_t* src, std::uint8_t* dst, int pixels);
};

void pack_rgbx_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels);
void unpack_rgbx_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels);

const Kernels& portable_kernels();
// Null when the build has no such kernels (another architecture or compiler).
const Kernels* avx2_kernels();
const Kernels& active_kernels();

// Pillow's clip of a fixed-point sum back to a byte.
inline std::uint8_t clip_fixed(std::int32_t sum) {
    if (sum >= (256 << PRECISION_BITS)) return 255;
    if (sum <= 0) return 0;
    return static_cast<std::uint8_t>(sum >> PRECISION_BITS);
}

// Shared scalar pieces, also used by the vector kernels for row tails.
void premultiply_scalar(const std::uint8_t* src, std::uint8_t* dst, int pixels);
void unpremultiply_scalar(std::uint8_t* pixels, int count);
void vertical_scalar(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                     int begin, int end, std::uint8_t* dst);
void rotate_scalar(const std::uint8_t* src, int src_stride, int x0, int y0, int x1, int y1,
                   int width, int height, int bpp, int degrees, std::uint8_t* dst, int dst_stride);
void blend_scalar(const std::uint8_t* a, const std::uint8_t* b, float weight, int bytes,
                  std::uint8_t* dst);
void dim_scalar(const std::uint8_t* src, std::uint8_t* dst, int bytes, int bpp, int factor);

// The portable kernels, gathered by portable_kernels().
int horizontal_padding_portable(int pairs);
void build_horizontal_table_portable(const Weights& weights, HorizontalTable& table);
void horizontal_portable(const Weights& weights, const HorizontalTable& table, int bpp,
                         bool unpremultiply, const std::uint8_t* src, std::uint8_t* dst);
void vertical_portable(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                       int bytes, bool unpremultiply, std::uint8_t* dst);
void rotate_portable(const std::uint8_t* src, int src_stride, int width, int height, int bpp,
                     int degrees, std::uint8_t* dst, int dst_stride, bool large);

// Throws std::invalid_argument unless the image is RGB888 or RGBA8888.
void require_host_format(const QImage& image, const char* operation);
inline int bytes_per_pixel(const QImage& image) {
    return image.format() == QImage::Format_RGBA8888 ? 4 : 3;
}

// Makes `dst` a width x height image of `format` that this caller may write,
// keeping its buffer when it already fits and nobody else shares it.
void prepare_destination(QImage& dst, int width, int height, QImage::Format format);

}  // namespace lumetra::imaging::detail
