/*
 * Turns the two optional switch values into settings for the simulated screen. A value that is
 * present enables it even when empty, and the default size stays unless a non-empty one parses.
 */
#include "app/core/device/virtual_display_options.h"

#include <charconv>
#include <stdexcept>
#include <tuple>

namespace lumetra {

namespace {

// The whole text must be a number: "720px" stops before the end, an overflow sets ec, and "-5"
// fails the range test. `out` may be changed even on failure.
bool parse_side(std::string_view text, int& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 1 && out <= MAX_VIRTUAL_SIDE;
}

}  // namespace

std::pair<int, int> parse_screen_size(std::string_view text) {
    const auto x = text.find_first_of("xX");
    int w = 0;
    int h = 0;
    // Splits at the first x, so "720x1280x3" leaves "1280x3" as the height and is refused.
    if (x == std::string_view::npos || !parse_side(text.substr(0, x), w) ||
        !parse_side(text.substr(x + 1), h)) {
        throw std::invalid_argument("expected a screen size like 720x1280 (each side 1 to " +
                                    std::to_string(MAX_VIRTUAL_SIDE) + "), got '" +
                                    std::string(text) + "'");
    }
    return {w, h};
}

VirtualDisplayOptions virtual_display_options(const std::optional<std::string>& size,
                                              const std::optional<std::string>& save_dir) {
    VirtualDisplayOptions options;
    options.enabled = size || save_dir;
    if (size && !size->empty()) std::tie(options.width, options.height) = parse_screen_size(*size);
    if (save_dir) options.save_dir = QString::fromStdString(*save_dir);
    return options;
}

}  // namespace lumetra
