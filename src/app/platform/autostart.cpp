#include "app/platform/autostart.h"

#include "app/platform/meta.h"
#include "app/platform/os.h"
#include "app/platform/run_key.h"

namespace lumetra {

std::string Autostart::launch_command_for(const std::string& exe) {
    return "\"" + exe + "\" --minimized";
}

std::string Autostart::_launch_command() {
    const auto exe = platform::executable_path().u8string();
    return launch_command_for(std::string(exe.begin(), exe.end()));
}

void Autostart::set_enabled(bool enabled) {
    if (!platform::run_key_supported()) return;
    if (enabled) {
        platform::run_key_set(RUN_VALUE_NAME, _launch_command());
    } else {
        platform::run_key_delete(RUN_VALUE_NAME);
    }
}

bool Autostart::is_enabled() {
    if (!platform::run_key_supported()) return false;
    return platform::run_key_exists(RUN_VALUE_NAME);
}

}  // namespace lumetra
