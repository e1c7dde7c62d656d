#pragma once

// Private to the platform layer's Windows files: the one place that includes
// <windows.h> with its trimmings, and the one pair of conversions between
// the UTF-8 the rest of the program speaks and Windows' UTF-16.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace lumetra::platform {

// `text` in `code_page` (UTF-8 unless said otherwise) as UTF-16; empty for
// empty text and for text the system cannot convert.
inline std::wstring wide(std::string_view text, UINT code_page = CP_UTF8) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 `text` as UTF-8; empty for empty text and for text the system
// cannot convert.
inline std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

}  // namespace lumetra::platform
