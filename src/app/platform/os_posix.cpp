#include "app/platform/os.h"

#include <system_error>

namespace lumetra::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

const char* line_break() { return "\n"; }

}  // namespace lumetra::platform
