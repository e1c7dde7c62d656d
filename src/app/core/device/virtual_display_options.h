#pragma once

// The command-line switches that pick the virtual display.

#include "app/core/device/device_sdk.h"
#include "app/core/device/virtual_display.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumetra {

struct VirtualDisplayOptions {
    bool enabled = false;
    int width = VirtualDisplay::DEFAULT_WIDTH;
    int height = VirtualDisplay::DEFAULT_HEIGHT;
    // Where latest.png and frames.txt go; empty: nothing is saved.
    QString save_dir;
};

// The switches' lines for the program's --help text.
inline constexpr const char* VIRTUAL_DISPLAY_HELP =
    "  --virtual-display[=WxH]    stream to a simulated screen instead of a USB display\n"
    "                             (default 480x480); the settings file is untouched\n"
    "  --virtual-display-dir=DIR  also write the simulated screen's picture to\n"
    "                             DIR/latest.png (at most once a second) and the number\n"
    "                             of pictures received to DIR/frames.txt; implies\n"
    "                             --virtual-display\n";

// The largest side accepted for a simulated screen; far beyond any USB
// display, and small enough that a typo cannot ask for gigabytes.
inline constexpr int MAX_VIRTUAL_SIDE = 8192;

// "720x1280" (or "720X1280") into (720, 1280); both sides between 1 and
// MAX_VIRTUAL_SIDE. Anything else throws std::invalid_argument.
std::pair<int, int> parse_screen_size(std::string_view text);

// The simulated screen that the program's switches ask for: `size` is the
// value of --virtual-display ("" for the default size), `save_dir` that of
// --virtual-display-dir ("" saves nothing); either one turns it on. A
// malformed size throws std::invalid_argument with a text for the user.
VirtualDisplayOptions virtual_display_options(const std::optional<std::string>& size,
                                              const std::optional<std::string>& save_dir);

}  // namespace lumetra
