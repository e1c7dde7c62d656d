/*
 * Reduces orientation values to 0, 90, 180 or 270 and fits frames to a screen mounted that way.
 * The normalize_orientation overloads share that rule, and pic_size uses it to decide whether to
 * swap the sides. FramePreparer::prepare then converts, resizes and turns the frame as needed,
 * each step reading the result of the one before and writing to a buffer of its own. prepare_frame
 * runs the same steps with a preparer that lives for one call.
 */
#include "app/core/orientation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumetra {

namespace {

bool is_orientation(std::int64_t v) {
    return v == 0 || v == 90 || v == 180 || v == 270;
}

// Tests the ASCII blanks directly, so the locale plays no part and a negative char is no problem,
// as it would be for std::isspace.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A signed decimal whole number with optional white space around it, or 0.
int orientation_from_text(const std::string& text) {
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && is_space(text[i])) ++i;
    while (end > i && is_space(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Blank text or a lone sign has no digits to read.
    if (i == end) return 0;
    std::int64_t v = 0;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        // Anything this long is no orientation; stop before it could overflow.
        if (v > 1000) v = 1000;
        // v is at most 1000 before this step, so it stays at or below 10009. Once past 1000 it
        // cannot come back to a valid angle: "36000" goes 360, 3600, then 10000, and gives 0.
        v = v * 10 + (c - '0');
    }
    // A minus sign can only lead to 0, since "-90" is not one of the four angles; "+90" and "0090"
    // both give 90.
    return is_orientation(negative ? -v : v) ? static_cast<int>(negative ? -v : v) : 0;
}

// Gives 800 for 800.9 and 1 for 0.5 or anything negative. The limits are compared as doubles
// before the cast, because casting a double that int cannot hold is undefined.
int to_dimension(double value) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument("screen dimension is not a finite number");
    }
    const double whole = std::trunc(value);
    if (whole < 1.0) return 1;
    if (whole > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(whole);
}

}  // namespace

int normalize_orientation(int value) {
    return is_orientation(value) ? value : 0;
}

int normalize_orientation(double value) {
    if (!std::isfinite(value)) return 0;
    const double whole = std::trunc(value);
    // Compared as doubles, so the cast is reached only with one of these three values, however
    // large the input is.
    return whole == 90.0 || whole == 180.0 || whole == 270.0 ? static_cast<int>(whole) : 0;
}

int normalize_orientation(const Value& value) {
    switch (value.type()) {
        case Value::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            return is_orientation(v) ? static_cast<int>(v) : 0;
        }
        case Value::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            // The bound comes first, so that the conversion to a signed number only sees values it
            // can hold.
            return v <= 270 && is_orientation(static_cast<std::int64_t>(v)) ? static_cast<int>(v)
                                                                            : 0;
        }
        case Value::value_t::number_float:
            return normalize_orientation(value.get<double>());
        case Value::value_t::string:
            return orientation_from_text(value.get_ref<const std::string&>());
        default:
            // null, true/false (1 and 0 are no orientation), arrays, objects
            return 0;
    }
}

// A 1920 x 480 screen gives 480 x 1920 at 90 or 270, and 1920 x 480 at 0 or 180.
PicSize pic_size(double screen_w, double screen_h, const Value& orientation) {
    const int w = to_dimension(screen_w);
    const int h = to_dimension(screen_h);
    const int o = normalize_orientation(orientation);
    if (o == 90 || o == 270) return {h, w};
    return {w, h};
}

QImage FramePreparer::prepare(const QImage& image, int screen_w, int screen_h,
                              const Value& orientation) {
    if (image.isNull()) throw std::invalid_argument("prepare_frame: empty image");
    // This has to come before pic_size, which would raise a 0 to 1 and not refuse it.
    if (screen_w < 1 || screen_h < 1) {
        throw std::invalid_argument("prepare_frame: screen size " + std::to_string(screen_w) + "x" +
                                    std::to_string(screen_h) + " is empty");
    }
    const int degrees = normalize_orientation(orientation);
    const PicSize pic = pic_size(screen_w, screen_h, degrees);

    // Points at the newest result. A step that is not needed leaves it alone, so the input passes
    // on without a copy.
    const QImage* frame = &image;
    if (!imaging::is_host_format(*frame)) {
        imaging::to_host_format(*frame, _converted);
        frame = &_converted;
    }
    if (frame->width() != pic.width || frame->height() != pic.height) {
        _resampler.resize(*frame, pic.width, pic.height, _resized);
        frame = &_resized;
    }
    // Turning by 90 or 270 swaps the sides back: a 480 x 1920 frame becomes 1920 x 480, the
    // screen's own shape.
    if (degrees != 0) {
        imaging::rotate(*frame, degrees, _turned);
        frame = &_turned;
    }
    if (frame->width() != screen_w || frame->height() != screen_h) {
        _resampler.resize(*frame, screen_w, screen_h, _fitted);
        frame = &_fitted;
    }
    return *frame;
}

QImage prepare_frame(const QImage& image, int screen_w, int screen_h, const Value& orientation) {
    // The preparer's buffers go with it at the end of the call, but the returned QImage holds its
    // own reference to the shared pixels.
    FramePreparer preparer;
    return preparer.prepare(image, screen_w, screen_h, orientation);
}

}  // namespace lumetra
