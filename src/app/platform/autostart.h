#pragma once

#include <string>

namespace lumetra {

// Registration under the current user's Run key, so that the program starts
// hidden in the tray at logon. Does nothing where there is no registry.
class Autostart {
public:
    // True writes the value with the current launch command; false deletes
    // it. Errors of the system go to the caller (std::system_error).
    static void set_enabled(bool enabled);

    // Whether the value exists, whatever its type or data; errors read false.
    static bool is_enabled();

    // The quoted path of the running executable followed by " --minimized".
    static std::string _launch_command();

    // The launch command for an executable at `exe` (UTF-8, native separators).
    static std::string launch_command_for(const std::string& exe);
};

}  // namespace lumetra
