#pragma once

// Image operations on the host's image type that Qt does not have, or does
// not do the way frames need them: a Lanczos resampler whose output is
// byte-identical to Pillow's LANCZOS (so that a frame looks the same whether
// a theme script or the host scaled it), quarter and half turns, crop and
// blend.
//
// Every operation works on QImage in Format_RGB888 or Format_RGBA8888 and
// throws std::invalid_argument for any other format (convert first with
// to_host_format). Each has two forms: one returns a new image, the other
// writes into a caller-owned `dst` and reuses its pixel buffer when it already
// has the right size and format and is not shared with another QImage. The
// frame path uses the second form, because a freshly allocated buffer costs
// far more on first touch than the operation itself.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumetra::imaging {

inline constexpr QImage::Format RGB = QImage::Format_RGB888;
inline constexpr QImage::Format RGBA = QImage::Format_RGBA8888;

bool is_host_format(const QImage& image);

// RGB888 and RGBA8888 pass through unchanged (the same image is returned, or
// shared into `dst`). Colour formats with an alpha channel become RGBA8888
// with straight (not premultiplied) alpha; everything else, including
// greyscale and palette images whatever their palette's alpha, becomes
// RGB888 and loses its transparency.
QImage to_host_format(const QImage& image);
void to_host_format(const QImage& image, QImage& dst);

// Separable three-lobe Lanczos resize to exactly width x height, matching
// Pillow's Image.resize(size, LANCZOS) byte for byte: RGBA is filtered with
// premultiplied alpha, the same size gives an exact copy.
//
// A Resampler keeps the weight tables and the intermediate image between
// calls; one per thread that resizes repeatedly makes the steady state free
// of allocations.
class Resampler {
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;

    void resize(const QImage& image, int width, int height, QImage& dst);
    // Only the part `window` of the image resized to width x height (the
    // same pixels as resizing and then cropping, computed for the window
    // alone). The window must lie inside the target size.
    void resize(const QImage& image, int width, int height, const QRect& window, QImage& dst);
    // The same for a picture `whole_width` columns wide of which `part`
    // holds only columns part_left .. part_left + part.width() - 1 (a photo
    // decoded in part); the window must need no column outside them.
    void resize_part(const QImage& part, int part_left, int whole_width, int width, int height,
                     const QRect& window, QImage& dst);
    // The columns of an in_size-wide picture that outputs begin .. begin +
    // count - 1 of a resize to out_size read: [first, last).
    static std::pair<int, int> source_columns(int in_size, int out_size, int begin, int count);

private:
    struct State;
    std::unique_ptr<State> _state;
};

QImage resize_lanczos(const QImage& image, int width, int height);
void resize_lanczos(const QImage& image, int width, int height, QImage& dst);

// Turns by 0, 90, 180 or 270 degrees; 90 is a quarter turn counter-clockwise
// (pixel (x, y) of a W x H image goes to (y, W - 1 - x)), 270 a quarter turn
// clockwise ((x, y) goes to (H - 1 - y, x)). Other angles throw.
QImage rotate(const QImage& image, int degrees);
void rotate(const QImage& image, int degrees, QImage& dst);

// The part of the image inside `box`; where the box reaches beyond the image
// the pixels are zero (black, and transparent for RGBA), as Pillow crops.
// An empty box throws.
QImage crop(const QImage& image, const QRect& box);
void crop(const QImage& image, const QRect& box, QImage& dst);

// Pillow's Image.blend: a + weight * (b - a) per channel in single precision,
// truncated; weights outside 0..1 extrapolate and are clipped to 0..255.
// Both images must have the same size and format.
QImage blend(const QImage& a, const QImage& b, double weight);
void blend(const QImage& a, const QImage& b, double weight, QImage& dst);

// The image darkened to `percent` of its brightness (clamped to 0..100):
// every colour channel becomes round(x * dim_factor(percent) / 256), so 100
// keeps the image and 0 makes it black. Alpha is kept: a dimmed overlay
// stays as opaque as it was.
int dim_factor(int percent);
QImage dim(const QImage& image, int percent);
void dim(const QImage& image, int percent, QImage& dst);

// `pixels` pixels of 4 bytes (RGB and a byte that is dropped, as Pillow
// keeps RGB rows) copied to `dst` as 3-byte RGB. Writes exactly
// 3 * pixels bytes.
void pack_rgbx(const std::uint8_t* src, std::uint8_t* dst, int pixels);
// The reverse: `pixels` 3-byte RGB pixels written to `dst` as 4-byte ones
// whose fourth byte is 255, as Pillow's own unpacker fills it. Writes
// exactly 4 * pixels bytes.
void unpack_rgbx(const std::uint8_t* src, std::uint8_t* dst, int pixels);

// What a frame drew since the frame before it, carried as the picture's
// text CHANGED_ROWS_KEY by the code that made it, for whoever keeps
// something made from the frame before (a scaled copy): each frame's serial
// number and the spans [first, end) of rows that may differ.
struct ChangedRows {
    long long previous = 0;
    long long serial = 0;
    std::vector<std::pair<int, int>> spans;
};
inline constexpr const char* CHANGED_ROWS_KEY = "lumetra.changed-rows";
// Nothing when `image` carries no note, or one that does not parse.
std::optional<ChangedRows> changed_rows(const QImage& image);
// Writes the note, or clears it when `rows` is empty.
void set_changed_rows(QImage& image, const std::optional<ChangedRows>& rows);
// Marks in `rows` the rows that `spans` touch once divided by `factor`
// (rows of a picture reduced that many times); rows beyond it are ignored.
void mark_rows(const std::vector<std::pair<int, int>>& spans, int factor, std::vector<bool>& rows);

// Which machine code the operations run. The best level the processor
// supports is chosen at start; tests and benchmarks lower it to check and
// measure the portable code. Results are identical at every level.
enum class KernelLevel { Portable, Avx2 };

KernelLevel supported_kernel_level();
KernelLevel kernel_level();
// Requests above the supported level are capped to it.
void set_kernel_level(KernelLevel level);

}  // namespace lumetra::imaging
