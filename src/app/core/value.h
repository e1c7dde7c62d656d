#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// A loosely typed value as JSON and Python scripts hand it over: null, bool,
// integer, floating point, text, array or object. Normalizers take this type
// so that settings files and scripts go through the same rules.
using Value = nlohmann::ordered_json;

// Python's truth rules: null, false, 0, 0.0, "", [] and {} are false.
bool py_truthy(const Value& v);

// Python's str() of the value ("True", "None", "10.0", "1e+16", "['a', 1]").
std::string py_str(const Value& v);

// Python's repr() of a float: the shortest text that reads back to the same
// number, with ".0" on whole numbers.
std::string py_float_repr(double d);

// Python's float() of a text: a decimal number (underscores between digits,
// any Unicode decimal digits) or inf, infinity, nan, with white space
// around it. Numbers beyond a double's range read as an infinity or zero.
// Nothing for any other text. The same whatever the C locale says.
std::optional<double> py_float_from_text(std::string_view utf8);

// Reads JSON as Python's json.loads does: NaN, Infinity and -Infinity are
// numbers, a number beyond a double's range is an infinity, a later member
// of an object replaces an earlier one of the same name in its place, and
// nothing but white space may follow the value. Depth costs heap, never
// stack. Text that is not valid UTF-8 or not JSON throws
// std::invalid_argument. Escaped lone surrogates read as U+FFFD.
Value parse_json(std::string_view utf8);

}  // namespace lumetra
