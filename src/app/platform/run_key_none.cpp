#include "app/platform/run_key.h"

namespace lumetra::platform {

bool run_key_supported() {
    return false;
}
void run_key_set(const std::string&, const std::string&) {}
void run_key_delete(const std::string&) {}
bool run_key_exists(const std::string&) {
    return false;
}
std::string run_key_get(const std::string&) {
    return {};
}

}  // namespace lumetra::platform
