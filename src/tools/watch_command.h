#pragma once

#include <string>
#include <vector>

namespace lumetra::tools {

// lumetra-theme watch: shows a theme in a small window (or writes it into a
// PNG), as the device would get it, redrawn on every save of a script and
// with fresh metrics in between; an error is drawn over the last good frame.
int run_watch(const std::vector<std::string>& args);

}  // namespace lumetra::tools
