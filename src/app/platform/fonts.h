#pragma once

#include <string>
#include <vector>

// Where theme scripts' fonts come from. Themes were written for Windows and
// name its font files, so the files of the Windows fonts folder are tried
// first, in fixed orders; a system without that folder offers its own
// equivalents instead (fontconfig on Linux). Plain C++, no Qt, no Python.
namespace lumetra::platform {

// Fixed on purpose rather than asked of the system: the candidate lists
// below only make sense for the stock Windows folder.
inline constexpr const char* FONTS_FOLDER = "C:\\Windows\\Fonts";

// File names in the fonts folder to try for a request, in order. A CJK
// request puts the Chinese faces in front of the bold list, so it falls
// back to bold faces even when bold was not asked for; a name may appear
// twice and is then simply tried again.
std::vector<std::string> font_search_order(bool bold, bool cjk);

// The font files to try for a request, in order: those of
// `font_search_order` that exist as regular files in `folder`; then, only
// when `folder` does not exist, `system_font_matches`. Paths in and out are
// in the file system's narrow encoding (UTF-8 on Windows). The caller tries
// face indices 0, 1 and 2 of each file and falls back to a built-in font
// when none loads.
std::vector<std::string> font_candidates(bool bold, bool cjk,
                                         const std::string& folder = FONTS_FOLDER);

// The system's own fonts for a request, best first, encoded as above: a
// sans-serif face (bold when asked); for CJK a face covering Simplified
// Chinese (bold when asked) followed by the bold sans-serif face, the same
// fallback as the Windows order. Only scalable faces are offered, as the
// caller loads them at a pixel size. Empty where the system offers no
// such lookup (Windows, whose folder is the lookup). Safe from any thread.
std::vector<std::string> system_font_matches(bool bold, bool cjk);

}  // namespace lumetra::platform
