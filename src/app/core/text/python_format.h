#pragma once

// Python's format-spec mini-language for the values the catalogue's texts
// take, so that a text's `{name:spec}` fields come out as Python's
// str.format would lay them out.

#include "app/core/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumetra::i18n {

// Formats one value by a non-empty spec, as Python's format(value, spec):
// [[fill]align][sign][z][#][0][width][grouping][.precision][type], padding
// and truncating by code points. Strings, booleans, integers and floats
// take a spec; other values, a spec that does not suit the value, and
// widths or precisions above 4096 give nothing, where Python would raise
// (or, for the limit, build megabytes of padding).
std::optional<std::string> format_value(const Value& value, std::string_view spec);

}  // namespace lumetra::i18n
