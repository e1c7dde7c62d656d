// Feeds arbitrary bytes to the settings reader as if they were the file on
// disk: reading must neither crash nor hang nor recurse with the input's
// depth, a record it accepts holds only normalized values, and the text it
// would write reads back as the same record.
#include "app/core/settings/settings.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool is_mode(const std::string& mode) {
    for (const auto m : lumetra::SLIDESHOW_MODES) {
        if (mode == m) return true;
    }
    return false;
}

// Records compare equal with NaN intervals counted as equal.
bool same(lumetra::AppSettings a, lumetra::AppSettings b) {
    if (std::isnan(a.interval) && std::isnan(b.interval)) a.interval = b.interval = 0.0;
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lumetra::AppSettings s;
    try {
        s = lumetra::AppSettings::from_file_bytes(bytes);
    } catch (const std::exception&) {
        return 0;  // damaged: load gives the defaults
    }
    require(!s.damaged_on_disk);
    require(s.orientation == 0 || s.orientation == 90 || s.orientation == 180 ||
            s.orientation == 270);
    require(s.slideshow_interval_s >= 1.0 && s.slideshow_interval_s <= 3600.0);
    require(is_mode(s.slideshow_mode));
    require(s.style_theme_id != lumetra::SLIDESHOW_THEME_ID);
    for (const auto& id : s.favorite_theme_ids) require(!id.empty());

    // What it writes reads back as the same record, but for the blanks
    // around a style theme id taken from `theme_id`, which the next load
    // trims; from then on nothing changes.
    const auto reread = [](const lumetra::AppSettings& record) {
        lumetra::AppSettings out;
        try {
            out = lumetra::AppSettings::from_file_bytes(record.to_file_text());
        } catch (const std::exception&) {
            require(false);  // what the program writes, it reads
        }
        return out;
    };
    const lumetra::AppSettings again = reread(s);
    lumetra::AppSettings expected = s;
    expected.style_theme_id = again.style_theme_id;
    require(same(again, expected));
    require(again.style_theme_id == s.style_theme_id ||
            s.style_theme_id.find(again.style_theme_id) != std::string::npos);
    const lumetra::AppSettings third = reread(again);
    require(same(third, again));
    require(third.to_file_text() == again.to_file_text());
    return 0;
}
