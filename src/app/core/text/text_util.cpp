/*
 * Filters, cuts and trims UTF-8 text and reads decimal numbers from it. The filter checks each
 * sequence strictly, whereas the functions that cut or trim by code point take valid UTF-8 for
 * granted and find boundaries from the lead and continuation bits alone. The two trimming
 * functions return views into the caller's bytes, so those bytes must outlive the result. Nothing
 * is shared between calls.
 */
#include "app/core/text/text_util.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace lumetra {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `i`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could start only overlong forms of ASCII; they end
    // in the final branch, as do stray continuation bytes.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3;
        if (c0 == 0xE0) lo = 0xA0;  // overlong
        if (c0 == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4;
        if (c0 == 0xF0) lo = 0x90;  // overlong
        if (c0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // This has to come before the read of `s[i + 1]`, which a sequence cut off by the end of the
    // text would not have.
    if (i + len > s.size()) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return 0;
    // The narrowed range concerns the second byte alone; later bytes may take the whole range 0x80
    // to 0xBF.
    for (std::size_t k = 2; k < len; ++k)
        if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 0;
    return len;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, nearly all of a block, are copied whole.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        // The ASCII run may have reached the end, and valid_sequence_length reads `s[i]` without a
        // check.
        if (i == bytes.size()) break;
        const std::size_t len = valid_sequence_length(bytes, i);
        // One byte is dropped, not a supposed whole sequence, so the next byte gets its own
        // chance: in E4 41 the E4 goes and the "A" stays.
        if (len == 0) {
            ++i;
            continue;
        }
        out.append(bytes.data() + i, len);
        i += len;
    }
    return out;
}

std::string first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t i = 0;
    // Each round steps over one lead byte and the continuation bytes behind it, so a character is
    // not split. A `count` beyond the text's length gives the whole text.
    for (std::size_t seen = 0; i < utf8.size() && seen < count; ++seen) {
        ++i;
        while (i < utf8.size() && is_continuation(static_cast<unsigned char>(utf8[i]))) ++i;
    }
    return std::string(utf8.substr(0, i));
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Empty text and text of nothing but white space both end here with an empty view.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence at `i` and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) {
        len = 1;
        return c0;
    }
    // Relies on a valid lead byte: a continuation byte here would be taken for the start of a
    // two-byte sequence.
    len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
    // The shift leaves the lead's payload bits: for three bytes 0x7F >> 3 is 0x0F, so E3 80 80
    // starts with 3 and becomes U+3000.
    char32_t c = c0 & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(utf8, begin, len))) break;
        begin += len;
    }
    std::size_t end = utf8.size();
    // Going backwards, the lead byte has to be found first, since a code point can only be decoded
    // from its start. Stopping at `begin` keeps the view's length from going below zero.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(utf8, start, len))) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars takes no leading plus, so it is removed here; "+-5" has to be refused at once, or
    // the rest would read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // from_chars also takes "inf", "nan" and hexadecimal-looking forms in
    // some spellings; a decimal number starts with a digit or a point.
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() ||
        !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The number must use up the text, so "12px" fails, and so does "0x10", where reading stops at
    // the "x". Values too large or too small for a double report an error code and give nothing.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace lumetra
