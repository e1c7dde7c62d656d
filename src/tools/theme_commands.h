#pragma once

#include <string>
#include <vector>

namespace lumetra::tools {

int run_list(const std::vector<std::string>& args);
int run_render(const std::vector<std::string>& args);
int run_python(const std::vector<std::string>& args);

}  // namespace lumetra::tools
