#pragma once

#include <optional>
#include <string>

namespace lumetra {

// The shape a starter theme draws in.
enum class StarterLayout { Portrait, Landscape, Aware };

// A theme id made from a display name: lower case letters, digits and "_",
// starting with a letter (discovery passes files that start with "_" by);
// nothing when the name has no letter or digit to make one from.
std::optional<std::string> starter_theme_id(const std::string& name);

// The source of a starter theme script with that id and display name. It
// reads the shipped helpers from _theme_kit.py in its own folder.
std::string starter_theme_source(const std::string& theme_id, const std::string& name,
                                 StarterLayout layout);

}  // namespace lumetra
