#include "app/platform/fonts.h"

namespace lumetra::platform {

// Windows has no lookup beyond its fonts folder, which `font_candidates`
// already searches; a machine without that folder gets the built-in font.
std::vector<std::string> system_font_matches(bool, bool) {
    return {};
}

}  // namespace lumetra::platform
