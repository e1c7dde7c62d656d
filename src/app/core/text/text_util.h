#pragma once

#include <optional>
#include <string>
#include <string_view>

// Plain-text helpers of core: UTF-8 cleaning and trimming, and decimal
// numbers read from text that other programs wrote.
namespace lumetra {

// `bytes` with every invalid UTF-8 sequence (stray continuation bytes,
// overlong forms, surrogates, truncated sequences) removed.
std::string drop_invalid_utf8(std::string_view bytes);

// The first `count` code points of valid UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t count);

// Without ASCII white space at either end.
std::string_view trim(std::string_view text);

// Valid UTF-8 without white space at either end, Unicode's spaces and the
// ASCII separators U+001C to U+001F included.
std::string_view trim_space(std::string_view utf8);

// A whole decimal number: optional sign, digits with an optional fraction,
// optional exponent. Nothing for anything else, including "nan", "inf" and
// numbers beyond the range of double: a theme script turning such a value
// into an int would fail on every frame.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace lumetra
