/*
 * Gives JSON values the truth and text they would have in Python. py_str() and py_repr() call each
 * other to walk nested values: py_str() writes the brackets and hands each element to py_repr(),
 * which quotes strings and sends everything else back to py_str(). A string is therefore bare at
 * the top level but quoted inside a container: ["a", 1.0, null] becomes ['a', 1.0, None].
 */
#include "app/value.h"

#include <fmt/format.h>

#include <cmath>

namespace lumetra {

bool py_truthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return false;
        case Value::value_t::boolean:
            return v.get<bool>();
        case Value::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        // Unsigned numbers have their own case because values above the int64_t range would not
        // survive the signed read.
        case Value::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Value::value_t::number_float:
            // NaN compares unequal to zero and so counts as true, as in Python; -0.0 counts as
            // false.
            return v.get<double>() != 0.0;
        case Value::value_t::string:
            // Tested on the text itself, because empty() on a JSON string value is false even for
            // "". Only the length matters: "0" and "false" are true.
            return !v.get_ref<const std::string&>().empty();
        case Value::value_t::array:
        case Value::value_t::object:
        case Value::value_t::binary:
            return !v.empty();
    }
    return false;
}

std::string py_float_repr(double d) {
    // Handled before fmt, which would write a NaN with its sign bit set as "-nan".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // fmt's shortest form switches to exponent notation at the same
    // thresholds as Python's repr (exponent below -4 or from 16 on).
    std::string s = fmt::format("{}", d);
    // Keeps whole floats distinct from integers: 3.0 is formatted as "3" and becomes "3.0", while
    // "1e+16" has an exponent and stays as it is.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string py_repr_str(const std::string& s) {
    // Python prefers single quotes unless the text holds one and no double quote.
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // True only when the text holds both kinds of quote, since a text with one kind is
                // wrapped in the other: it's becomes "it's" with no backslash.
                if (c == q) {
                    out += '\\';
                    out += c;
                } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                } else {
                    // UTF-8 bytes from 0x80 up pass through unchanged. Without the unsigned cast
                    // above, a signed char would make them negative and they would be escaped as
                    // control characters.
                    out += c;
                }
        }
    }
    out += q;
    return out;
}

std::string py_repr(const Value& v) {
    if (v.is_string()) return py_repr_str(v.get_ref<const std::string&>());
    return py_str(v);
}

}  // namespace

std::string py_str(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return "None";
        case Value::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Value::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Value::value_t::number_float:
            return py_float_repr(v.get<double>());
        case Value::value_t::string:
            return v.get<std::string>();
        case Value::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                out += py_repr(e);
            }
            return out + "]";
        }
        case Value::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                // Keys are strings, so they go straight to the quoting function; entries keep the
                // order in which items() yields them.
                out += py_repr_str(k) + ": " + py_repr(e);
            }
            return out + "}";
        }
        case Value::value_t::binary:
            return "b''";
    }
    return {};
}

}  // namespace lumetra
