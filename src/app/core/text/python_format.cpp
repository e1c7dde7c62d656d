#include "app/core/text/python_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace lumetra::i18n {
namespace {

// The catalogue's texts are short status lines: a stray huge width or
// precision in a text must not make the worker build megabytes of padding.
constexpr int MAX_SPEC_NUMBER = 4096;

// Python's format-spec mini-language, parsed the way str.format parses it:
// [[fill]align][sign][z][#][0][width][grouping][.precision][type].
struct FormatSpec {
    std::string_view fill = " ";
    char align = '\0';
    char sign = '\0';
    bool no_neg_zero = false;
    bool alternate = false;
    int width = -1;
    char grouping = '\0';
    int precision = -1;
    char type = '\0';
};

std::size_t utf8_sequence_length(char lead) {
    const auto c = static_cast<unsigned char>(lead);
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Python pads and truncates by code points, whereas fmt counts display
// columns (a Chinese character counts twice there), so padding is done here.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string_view first_code_points(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    while (pos < s.size() && count > 0) {
        pos += utf8_sequence_length(s[pos]);
        --count;
    }
    return s.substr(0, std::min(pos, s.size()));
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '^' || c == '=';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Presentation types by what they apply to; '\0' (no type) is handled apart.
constexpr std::string_view FLOAT_TYPES = "eEfFgG%";
constexpr std::string_view INTEGER_TYPES = "bcdoxXn";
constexpr std::string_view BASE_TYPES = "boxX";

bool is_one_of(std::string_view types, char type) {
    return type != '\0' && types.find(type) != std::string_view::npos;
}

// Reads the decimal number at `pos`, if any, into `out`. False when it is
// larger than this formatter accepts.
bool read_number(std::string_view s, std::size_t& pos, int& out) {
    if (pos >= s.size() || !is_digit(s[pos])) return true;
    long value = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        if (value > MAX_SPEC_NUMBER) return false;
        ++pos;
    }
    out = static_cast<int>(value);
    return true;
}

// `default_type` and `default_align` depend on the value, as in Python: a
// leading '0' asks for sign-aware zero padding only where numbers are
// right-aligned by default.
std::optional<FormatSpec> parse_spec(std::string_view s, char default_type, char default_align) {
    FormatSpec f;
    f.type = default_type;
    f.align = default_align;
    std::size_t pos = 0;
    bool fill_given = false;
    bool align_given = false;
    const std::size_t lead = s.empty() ? 0 : utf8_sequence_length(s[0]);
    if (lead > 0 && s.size() > lead && is_align(s[lead])) {
        f.fill = s.substr(0, lead);
        f.align = s[lead];
        pos = lead + 1;
        fill_given = align_given = true;
    } else if (!s.empty() && is_align(s[0])) {
        f.align = s[0];
        pos = 1;
        align_given = true;
    }
    auto next_is = [&](char c) { return pos < s.size() && s[pos] == c; };
    if (next_is('+') || next_is('-') || next_is(' ')) f.sign = s[pos++];
    if (next_is('z')) {
        f.no_neg_zero = true;
        ++pos;
    }
    if (next_is('#')) {
        f.alternate = true;
        ++pos;
    }
    if (!fill_given && next_is('0')) {
        f.fill = "0";
        if (!align_given && default_align == '>') f.align = '=';
        ++pos;
    }
    if (!read_number(s, pos, f.width)) return std::nullopt;
    if (next_is(',')) {
        f.grouping = ',';
        ++pos;
    }
    if (next_is('_')) {
        if (f.grouping != '\0') return std::nullopt;
        f.grouping = '_';
        ++pos;
    }
    if (next_is(',') && f.grouping == '_') return std::nullopt;
    if (next_is('.')) {
        ++pos;
        // A '.' without digits after it is an error, as in Python.
        if (!read_number(s, pos, f.precision) || f.precision < 0) return std::nullopt;
    }
    // Every type is one ASCII letter or '%'; anything longer is no spec.
    if (s.size() - pos > 1) return std::nullopt;
    if (pos < s.size()) f.type = s[pos];
    if (f.grouping != '\0') {
        // Separators every three digits in decimal, every four (only '_') in the other bases.
        const bool decimal = f.type == '\0' || f.type == 'd' || is_one_of(FLOAT_TYPES, f.type);
        const bool base = f.grouping == '_' && is_one_of(BASE_TYPES, f.type);
        if (!decimal && !base) return std::nullopt;
    }
    return f;
}

// Aligns `text` in the field's width, with the fill counted in code points.
std::string pad(std::string_view text, const FormatSpec& f) {
    const std::size_t len = code_points(text);
    if (f.width <= 0 || static_cast<std::size_t>(f.width) <= len) return std::string(text);
    const std::size_t total = static_cast<std::size_t>(f.width) - len;
    switch (f.align) {
        case '<':
            return std::string(text) + repeat(f.fill, total);
        case '^':
            return repeat(f.fill, total / 2) + std::string(text) +
                   repeat(f.fill, total - total / 2);
        default:
            return repeat(f.fill, total) + std::string(text);
    }
}

std::optional<std::string> format_text(std::string_view value, const FormatSpec& f) {
    if (f.type != 's') return std::nullopt;
    if (f.sign != '\0' || f.no_neg_zero || f.alternate || f.align == '=') return std::nullopt;
    const std::string_view shown =
        f.precision >= 0 ? first_code_points(value, static_cast<std::size_t>(f.precision)) : value;
    return pad(shown, f);
}

// A number laid out the way Python's formatter sees it: sign, base prefix,
// the integer digits that grouping applies to, and the rest (fraction,
// exponent, '%', or a whole "inf").
struct NumberParts {
    std::string sign;
    std::string prefix;
    std::string digits;
    std::string rest;
};

// Inserts a separator every `group` digits. With zero padding Python pads the
// digits themselves, separators included, and never starts with a separator,
// so the result may overshoot `min_width` by one.
std::string group_digits(std::string_view digits, char sep, std::size_t group, long min_width) {
    std::size_t count = digits.size();
    auto grouped_length = [group](std::size_t n) { return n == 0 ? 0 : n + (n - 1) / group; };
    while (min_width > 0 && grouped_length(count) < static_cast<std::size_t>(min_width)) ++count;
    const std::string padded = std::string(count - digits.size(), '0') + std::string(digits);
    std::string out;
    for (std::size_t i = 0; i < padded.size(); ++i) {
        if (i > 0 && (padded.size() - i) % group == 0) out += sep;
        out += padded[i];
    }
    return out;
}

std::string assemble(const NumberParts& parts, const FormatSpec& f, std::size_t group) {
    std::string digits = parts.digits;
    // Python leaves digit-less numbers ("inf", a 'c' character) ungrouped.
    if (f.grouping != '\0' && !digits.empty()) {
        long min_width = 0;
        if (f.fill == "0" && f.align == '=' && f.width > 0) {
            min_width = f.width - static_cast<long>(code_points(parts.sign) + parts.prefix.size() +
                                                    code_points(parts.rest));
        }
        digits = group_digits(parts.digits, f.grouping, group, min_width);
    }
    const std::string lead = parts.sign + parts.prefix;
    const std::string number = digits + parts.rest;
    if (f.align != '=') return pad(lead + number, f);
    const std::size_t len = code_points(lead) + code_points(number);
    const std::size_t fill =
        f.width > 0 && static_cast<std::size_t>(f.width) > len ? f.width - len : 0;
    return lead + repeat(f.fill, fill) + number;
}

std::string sign_text(bool negative, char sign) {
    if (negative) return "-";
    if (sign == '+') return "+";
    if (sign == ' ') return " ";
    return {};
}

void split_number(std::string_view magnitude, NumberParts& parts) {
    std::size_t n = 0;
    while (n < magnitude.size() && is_digit(magnitude[n])) ++n;
    parts.digits = std::string(magnitude.substr(0, n));
    parts.rest = std::string(magnitude.substr(n));
}

bool append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // A lone surrogate cannot travel as UTF-8 to the screen.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        return false;
    }
    return true;
}

// Python's 'g' (and, with `add_dot_0`, the bare ".N" spec of floats): N
// significant digits, exponent form below 1e-4 and from 1e(N) on (1e(N-1)
// with `add_dot_0`), trailing zeros dropped unless '#'.
std::string general_form(double magnitude, int precision, bool alternate, bool add_dot_0) {
    const int digits_wanted = precision == 0 ? 1 : precision;
    const std::string sci = fmt::format("{:.{}e}", magnitude, digits_wanted - 1);
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, 1) + (e > 1 ? sci.substr(2, e - 2) : std::string());
    const int exponent = std::atoi(sci.c_str() + e + 1);
    if (!alternate) {
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    }
    const int decpt = exponent + 1;
    const bool use_exp = decpt <= -4 || decpt > (add_dot_0 ? digits_wanted - 1 : digits_wanted);
    std::string out;
    if (use_exp) {
        out = digits.substr(0, 1);
        if (digits.size() > 1 || alternate) out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (decpt <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
        out = digits + std::string(decpt - digits.size(), '0');
        if (alternate) {
            out += '.';
            if (add_dot_0) out += '0';
        } else if (add_dot_0) {
            out += ".0";
        }
    } else {
        out = digits.substr(0, decpt) + '.' + digits.substr(decpt);
    }
    return out;
}

bool is_zero_text(std::string_view magnitude) {
    for (char c : magnitude) {
        if (c == 'e' || c == 'E' || c == '%') break;
        if (is_digit(c) && c != '0') return false;
    }
    return true;
}

std::optional<std::string> format_float(double value, const FormatSpec& f) {
    char type = f.type;
    if (type != '\0' && type != 'n' && !is_one_of(FLOAT_TYPES, type)) return std::nullopt;
    // The process keeps the C locale for numbers, where 'n' is plain 'g'.
    if (type == 'n') type = 'g';
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    bool percent = false;
    if (type == '%') {
        value *= 100;
        type = 'f';
        percent = true;
    }
    const int precision = f.precision >= 0 ? f.precision : 6;
    NumberParts parts;
    bool negative = std::signbit(value) && !std::isnan(value);
    const double magnitude = std::fabs(value);
    std::string text;
    if (std::isnan(value)) {
        text = "nan";
    } else if (std::isinf(value)) {
        text = "inf";
    } else if (type == '\0' && f.precision < 0) {
        text = py_float_repr(magnitude);
        if (f.alternate && text.find('.') == std::string::npos) {
            const std::size_t e = text.find('e');
            text.insert(e == std::string::npos ? text.size() : e, 1, '.');
        }
    } else if (type == '\0' || type == 'g' || type == 'G') {
        text = general_form(magnitude, precision, f.alternate, type == '\0');
    } else if (type == 'f' || type == 'F') {
        text = f.alternate ? fmt::format("{:#.{}f}", magnitude, precision)
                           : fmt::format("{:.{}f}", magnitude, precision);
    } else {
        text = f.alternate ? fmt::format("{:#.{}e}", magnitude, precision)
                           : fmt::format("{:.{}e}", magnitude, precision);
    }
    if (upper) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (percent) text += '%';
    if (negative && f.no_neg_zero && std::isfinite(value) && is_zero_text(text)) negative = false;
    parts.sign = sign_text(negative, f.sign);
    split_number(text, parts);
    return assemble(parts, f, 3);
}

std::optional<std::string> format_integer(bool negative, std::uint64_t magnitude,
                                          const FormatSpec& f) {
    if (is_one_of(FLOAT_TYPES, f.type)) {
        // Python formats an integer as a float for the float types.
        const double m = static_cast<double>(magnitude);
        return format_float(negative ? -m : m, f);
    }
    if (!is_one_of(INTEGER_TYPES, f.type)) return std::nullopt;
    if (f.precision >= 0 || f.no_neg_zero) return std::nullopt;
    NumberParts parts;
    if (f.type == 'c') {
        if (f.sign != '\0' || f.alternate) return std::nullopt;
        if (negative || magnitude > 0x10FFFF ||
            !append_utf8(parts.rest, static_cast<std::uint32_t>(magnitude))) {
            return std::nullopt;
        }
        return assemble(parts, f, 3);
    }
    parts.sign = sign_text(negative, f.sign);
    std::size_t group = 3;
    switch (f.type) {
        case 'b':
            parts.digits = fmt::format("{:b}", magnitude);
            if (f.alternate) parts.prefix = "0b";
            group = 4;
            break;
        case 'o':
            parts.digits = fmt::format("{:o}", magnitude);
            if (f.alternate) parts.prefix = "0o";
            group = 4;
            break;
        case 'x':
            parts.digits = fmt::format("{:x}", magnitude);
            if (f.alternate) parts.prefix = "0x";
            group = 4;
            break;
        case 'X':
            parts.digits = fmt::format("{:X}", magnitude);
            if (f.alternate) parts.prefix = "0X";
            group = 4;
            break;
        default:
            parts.digits = fmt::format("{}", magnitude);
    }
    return assemble(parts, f, group);
}

}  // namespace

std::optional<std::string> format_value(const Value& value, std::string_view spec) {
    switch (value.type()) {
        case Value::value_t::string: {
            const auto f = parse_spec(spec, 's', '<');
            if (!f) return std::nullopt;
            return format_text(value.get_ref<const std::string&>(), *f);
        }
        case Value::value_t::boolean:
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: {
            const auto f = parse_spec(spec, 'd', '>');
            if (!f) return std::nullopt;
            if (value.is_boolean()) return format_integer(false, value.get<bool>() ? 1 : 0, *f);
            if (value.is_number_unsigned())
                return format_integer(false, value.get<std::uint64_t>(), *f);
            const std::int64_t i = value.get<std::int64_t>();
            // Negating in unsigned arithmetic keeps the smallest int64 exact.
            const std::uint64_t m = i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i)
                                          : static_cast<std::uint64_t>(i);
            return format_integer(i < 0, m, *f);
        }
        case Value::value_t::number_float: {
            const auto f = parse_spec(spec, '\0', '>');
            if (!f) return std::nullopt;
            return format_float(value.get<double>(), *f);
        }
        default:
            // Python's object.__format__ accepts only an empty spec.
            return std::nullopt;
    }
}

}  // namespace lumetra::i18n
