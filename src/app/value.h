#pragma once

#include <nlohmann/json.hpp>

#include <string>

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

}  // namespace lumetra
