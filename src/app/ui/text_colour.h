#pragma once

#include <QColor>

namespace lumetra {

// The WCAG contrast ratio of two colours, from 1 (the same) to 21.
double contrast_ratio(const QColor& a, const QColor& b);

// `colour` with its hue and saturation kept and its lightness moved away
// from `background` (darker on a light background, lighter on a dark one)
// just far enough to reach `min_ratio`; unchanged when it already does.
QColor readable_on(const QColor& colour, const QColor& background, double min_ratio = 4.5);

}  // namespace lumetra
