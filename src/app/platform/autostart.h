#pragma once

#include <filesystem>
#include <string>

namespace lumetra {

// Registration to start hidden in the tray when the user logs on: the value
// under the current user's Run key on Windows, an entry in the XDG autostart
// folder on Linux. One implementation per system; where the system offers
// neither, `supported()` is false and the other calls do nothing.
class Autostart {
public:
    // Whether this system has a way to start the program at logon that can
    // be used now.
    static bool supported();

    // True writes the registration with the current launch command; false
    // removes it. Errors of the system go to the caller (std::system_error).
    static void set_enabled(bool enabled);

    // Whether the registration exists, whatever it holds; errors read false.
    static bool is_enabled();

    // The quoted path of the running executable followed by " --minimized".
    static std::string _launch_command();

    // The launch command for an executable at `exe` (UTF-8, native separators).
    static std::string launch_command_for(const std::string& exe);

    // The XDG desktop entry that starts `exe` (UTF-8) hidden in the tray: its
    // Exec line quotes the path by the desktop entry rules. Throws
    // std::system_error when `exe` is not UTF-8 text, which no entry can hold.
    static std::string desktop_entry_for(const std::string& exe);

    // `${XDG_CONFIG_HOME:-$HOME/.config}/autostart/lumetra.desktop`; empty
    // when neither variable gives an absolute folder.
    static std::filesystem::path desktop_entry_path();
};

}  // namespace lumetra
