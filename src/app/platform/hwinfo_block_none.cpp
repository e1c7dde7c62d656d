#include "app/platform/hwinfo_block.h"

namespace lumetra::platform {

// HWiNFO publishes its block on Windows only.
std::optional<std::string> read_hwinfo_block(const std::string&) {
    return std::nullopt;
}

}  // namespace lumetra::platform
