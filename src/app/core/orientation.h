#pragma once

// How a mounted screen's orientation maps a theme's logical frame onto the
// device's native buffer: cleaning an orientation value, the logical frame
// size for a screen ("pic size"), and fitting a frame to the device.

#include "app/core/imaging/imaging.h"
#include "app/core/value.h"

#include <QImage>

#include <array>

namespace lumetra {

// In the order the interface lists them.
inline constexpr std::array<int, 4> ORIENTATIONS{0, 90, 180, 270};

// Any value in, one of ORIENTATIONS out; anything that is not one of them,
// or cannot be read as a whole number, gives 0. Numbers are truncated toward
// zero (90.7 is 90); a text must be a decimal whole number, optionally signed
// and surrounded by white space ("90.0" gives 0); true and false count as
// 1 and 0.
int normalize_orientation(const Value& value);
int normalize_orientation(int value);
int normalize_orientation(double value);

struct PicSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PicSize&, const PicSize&) = default;
};

// The logical frame size: the screen size, swapped for 90 and 270. Screen
// dimensions are truncated and raised to at least 1; a dimension that is not
// a finite number throws std::invalid_argument.
PicSize pic_size(double screen_w, double screen_h, const Value& orientation);

// Fits a theme's logical frame to a screen_w x screen_h device buffer:
// converts it to RGB (RGBA keeps its alpha), stretches it to the pic size
// with the Lanczos filter when it has another size, turns it for the
// orientation, and resizes again only if that still missed the screen size.
// When nothing applies the given image itself is returned. Screen
// dimensions below 1 throw std::invalid_argument: there is no buffer to fit.
QImage prepare_frame(const QImage& image, int screen_w, int screen_h, const Value& orientation);

// prepare_frame for a thread that prepares frame after frame (the stream
// worker): the same results, with the intermediate and output buffers kept
// between calls. A returned frame shares the preparer's buffer; once the
// caller lets go of it, the next frame reuses that buffer instead of
// allocating. Use one preparer per thread.
class FramePreparer {
public:
    QImage prepare(const QImage& image, int screen_w, int screen_h, const Value& orientation);

private:
    imaging::Resampler _resampler;
    QImage _converted;
    QImage _resized;
    QImage _turned;
    QImage _fitted;
};

}  // namespace lumetra
