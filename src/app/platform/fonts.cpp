#include "app/platform/fonts.h"

#include <filesystem>
#include <system_error>

namespace lumetra::platform {

namespace {

namespace fs = std::filesystem;

// Theme scripts were laid out against the first of these files that a stock
// Windows install has, so these orders are part of what they rely on.
const std::vector<std::string> BOLD_FILES = {
    "msyhbd.ttc",      "msyh.ttc",   "seguibl.ttf", "arialbd.ttf",
    "bahnschrift.ttf", "simhei.ttf", "simsun.ttc",  "consolab.ttf",
};

const std::vector<std::string> REGULAR_FILES = {
    "msyh.ttc",   "segoeui.ttf", "arial.ttf",   "bahnschrift.ttf",
    "simhei.ttf", "simsun.ttc",  "consola.ttf",
};

std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path from_utf8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

}  // namespace

std::vector<std::string> font_search_order(bool bold, bool cjk) {
    if (!cjk) return bold ? BOLD_FILES : REGULAR_FILES;
    std::vector<std::string> order = {
        bold ? "msyhbd.ttc" : "msyh.ttc",     "msyh.ttc", "msyhbd.ttc", "simhei.ttf", "simsun.ttc",
        bold ? "seguibl.ttf" : "segoeui.ttf",
    };
    order.insert(order.end(), BOLD_FILES.begin(), BOLD_FILES.end());
    return order;
}

std::vector<std::string> font_candidates(bool bold, bool cjk, const std::string& folder) {
    const fs::path dir = from_utf8(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return system_font_matches(bold, cjk);

    std::vector<std::string> files;
    for (const std::string& name : font_search_order(bold, cjk)) {
        const fs::path file = dir / name;
        // A directory or a dangling link under a font's name is skipped like
        // a missing file; whatever is left may still fail to load.
        if (fs::is_regular_file(file, ec)) files.push_back(utf8(file));
    }
    return files;
}

}  // namespace lumetra::platform
