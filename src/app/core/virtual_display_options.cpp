/*
 * Picks the virtual display switches out of an argument list and leaves the other arguments behind
 * in their order. A single pass sorts each argument into the options or into a list of leftovers,
 * and a size given with "=" goes through the size parser, which checks both sides against the same
 * range. The caller's list is replaced only after the whole pass, so a bad size or folder throws
 * with the list unchanged.
 */
#include "app/core/virtual_display_options.h"

#include <charconv>
#include <stdexcept>

namespace lumetra {

namespace {

constexpr std::string_view SWITCH = "--virtual-display";
constexpr std::string_view DIR_SWITCH = "--virtual-display-dir";

// The whole text must be one number: "720px" stops before the end and fails, while "-5" parses but
// falls below 1.
bool parse_side(std::string_view text, int& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 1 && out <= MAX_VIRTUAL_SIDE;
}

}  // namespace

std::pair<int, int> parse_screen_size(std::string_view text) {
    // Splits at the first x only: "720x1280" gives "720" and "1280", but "1x2x3" leaves "2x3" as
    // the height, which is refused.
    const auto x = text.find_first_of("xX");
    int w = 0;
    int h = 0;
    if (x == std::string_view::npos || !parse_side(text.substr(0, x), w) ||
        !parse_side(text.substr(x + 1), h)) {
        throw std::invalid_argument("expected a screen size like 720x1280 (each side 1 to " +
                                    std::to_string(MAX_VIRTUAL_SIDE) + "), got '" +
                                    std::string(text) + "'");
    }
    return {w, h};
}

VirtualDisplayOptions take_virtual_display_options(std::vector<std::string>& args) {
    VirtualDisplayOptions options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == SWITCH) {
            // Leaves width and height alone, so a size from an earlier argument stays in force.
            options.enabled = true;
        } else if (a.starts_with(SWITCH) && a.size() > SWITCH.size() && a[SWITCH.size()] == '=') {
            const auto [w, h] = parse_screen_size(a.substr(SWITCH.size() + 1));
            options.enabled = true;
            options.width = w;
            options.height = h;
        } else if (a == DIR_SWITCH || (a.starts_with(DIR_SWITCH) && a.size() > DIR_SWITCH.size() &&
                                       a[DIR_SWITCH.size()] == '=')) {
            std::string dir;
            if (a == DIR_SWITCH) {
                if (i + 1 >= args.size())
                    throw std::invalid_argument("--virtual-display-dir needs a folder");
                // Steps over the folder so that the loop neither reads it as a switch nor keeps it
                // as a leftover.
                dir = args[++i];
            } else {
                dir = std::string(a.substr(DIR_SWITCH.size() + 1));
            }
            if (dir.empty()) throw std::invalid_argument("--virtual-display-dir needs a folder");
            options.enabled = true;
            options.save_dir = QString::fromStdString(dir);
        } else {
            rest.push_back(args[i]);
        }
    }
    args = std::move(rest);
    return options;
}

}  // namespace lumetra
