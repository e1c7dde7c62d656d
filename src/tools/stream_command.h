#pragma once

#include <string>
#include <vector>

namespace lumetra::tools {

// lumetra-theme stream: a theme streamed by the real stream worker to the
// virtual display, with the worker's reports and a cost summary.
int run_stream(const std::vector<std::string>& args);

}  // namespace lumetra::tools
