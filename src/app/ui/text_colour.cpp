#include "app/ui/text_colour.h"

#include <algorithm>
#include <cmath>

namespace lumetra {

namespace {

double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& colour, const QColor& background, double min_ratio) {
    if (contrast_ratio(colour, background) >= min_ratio) return colour;
    const QColor hsl = colour.toHsl();
    const bool darken = luminance(background) > 0.18;
    // Lightness in 1/1000 steps: fine enough that the result is the nearest
    // colour of that hue that reads, not a much darker one.
    const int start = static_cast<int>(std::lround(hsl.lightnessF() * 1000));
    for (int l = start; l >= 0 && l <= 1000; l += darken ? -1 : 1) {
        // Judged as the 8-bit colour that a style sheet will carry.
        const QColor candidate(
            QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), l / 1000.0).toRgb().name());
        if (contrast_ratio(candidate, background) >= min_ratio) return candidate;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace lumetra
