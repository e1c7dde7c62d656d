#include "app/platform/autostart.h"

#include "app/platform/meta.h"
#include "app/platform/run_key.h"

// Windows starts at logon what the current user's Run key names.
namespace lumetra {

bool Autostart::supported() {
    return platform::run_key_supported();
}

void Autostart::set_enabled(bool enabled) {
    if (enabled) {
        platform::run_key_set(RUN_VALUE_NAME, _launch_command());
    } else {
        platform::run_key_delete(RUN_VALUE_NAME);
    }
}

bool Autostart::is_enabled() {
    return platform::run_key_exists(RUN_VALUE_NAME);
}

}  // namespace lumetra
