#pragma once

#include "app/themes/theme.h"

#include <optional>
#include <string>
#include <vector>

namespace lumetra::tools {

// A fresh discovery, its load errors on stderr, and the theme with exactly
// that id; when there is none, says so on stderr (naming `command` and the
// ids found) and gives nothing.
std::optional<ThemeHandle> find_theme(const std::string& theme_id, const char* command);

int run_list(const std::vector<std::string>& args);
int run_render(const std::vector<std::string>& args);
int run_python(const std::vector<std::string>& args);

}  // namespace lumetra::tools
