#pragma once

#include <string>
#include <vector>

namespace lumetra::tools {

// lumetra-theme new: writes a starter theme script, and the shipped helper
// kit beside it when the folder has none.
int run_new(const std::vector<std::string>& args);

}  // namespace lumetra::tools
