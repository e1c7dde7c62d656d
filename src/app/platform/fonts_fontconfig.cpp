#include "app/platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

// fontconfig has been safe to call from several threads on its default
// configuration since 2.10.91 (Debian 12 ships 2.14), so no lock is taken
// here; callers run this with the interpreter's lock released.
namespace lumetra::platform {

namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* fc_text(const char* s) {
    return reinterpret_cast<const FcChar8*>(s);
}

// The installed face that fontconfig ranks best for a sans-serif request in
// `lang` (English when none is given), or nothing when that face is a
// bitmap font (it cannot be loaded at an arbitrary size) or, when `lang` is
// given, does not cover the language.
// fontconfig always answers with some face, so without the language check
// a machine without CJK fonts would offer a Latin face for Chinese text.
std::string best_face(bool bold, const char* lang) {
    Pattern want(FcPatternCreate());
    if (!want) return {};
    FcPatternAddString(want.get(), FC_FAMILY, fc_text("sans-serif"));
    FcPatternAddInteger(want.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
    // Always a language: without one, fontconfig takes the user's locale,
    // and under LANG=zh_CN a request for bold Latin text gets a CJK face
    // (of another weight and shape). What a theme draws must not depend on
    // the locale the program was started in.
    FcPatternAddString(want.get(), FC_LANG, fc_text(lang ? lang : "en"));
    if (!FcConfigSubstitute(nullptr, want.get(), FcMatchPattern)) return {};
    FcDefaultSubstitute(want.get());

    FcResult result = FcResultNoMatch;
    Pattern got(FcFontMatch(nullptr, want.get(), &result));
    if (!got) return {};
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(got.get(), FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) {
        return {};
    }
    if (lang) {
        FcLangSet* langs = nullptr;
        if (FcPatternGetLangSet(got.get(), FC_LANG, 0, &langs) != FcResultMatch ||
            FcLangSetHasLang(langs, fc_text(lang)) != FcLangEqual) {
            return {};
        }
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(got.get(), FC_FILE, 0, &file) != FcResultMatch) return {};
    return reinterpret_cast<const char*>(file);
}

}  // namespace

std::vector<std::string> system_font_matches(bool bold, bool cjk) {
    std::vector<std::string> files;
    auto add = [&files](std::string file) {
        if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) {
            files.push_back(std::move(file));
        }
    };
    if (cjk) {
        add(best_face(bold, "zh-cn"));
        add(best_face(true, nullptr));
    } else {
        add(best_face(bold, nullptr));
    }
    return files;
}

}  // namespace lumetra::platform
