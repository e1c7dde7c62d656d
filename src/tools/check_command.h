#pragma once

#include <string>
#include <vector>

namespace lumetra::tools {

// lumetra-theme check: every theme (or the named ones) loaded and drawn at
// the four orientations over a table of awkward samples, with a report per
// theme; the exit status is 1 when any theme errs or overruns its budget.
int run_check(const std::vector<std::string>& args);

}  // namespace lumetra::tools
