#pragma once

#include <QImage>

#include <string>

namespace lumetra::script {

// A copy of `frame` (RGB) with `text` written in white on a red band across
// its lower part, wrapped to the frame's width: how a script's error is
// shown over the last frame it drew. Takes the GIL itself.
QImage draw_error_overlay(const QImage& frame, const std::string& text);

}  // namespace lumetra::script
