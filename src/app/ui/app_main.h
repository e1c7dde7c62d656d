#pragma once

#include <QIcon>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The single-instance guard's key, before platform::per_user_name.
inline constexpr const char* SINGLE_INSTANCE_KEY = "Lumetra.SingleInstance";

// The program's own command-line switches.
struct LaunchOptions {
    bool minimized = false;
    bool no_auto_run = false;
    // --virtual-display[=WxH]: "" for the default size.
    std::optional<std::string> virtual_display;
    std::optional<std::string> virtual_display_dir;
};

// What reading the switches decided: run with the options, or end now
// with `exit_code` after printing `output` (usage on stdout for --help,
// an error on stderr otherwise).
struct ParsedArgs {
    LaunchOptions options;
    std::optional<int> exit_code;
    std::string output;
};

// Start-up and lifetime of the program: from the first instruction to the
// exit code.
struct AppMain {
    // The whole start-up, the event loop and the final shutdown.
    static int main(int argc, char** argv);

    // Reads the switches after the program path. Long switches may be
    // shortened to any unambiguous prefix; arguments that are not this
    // program's switches are left for Qt.
    static ParsedArgs _parse_args(const std::vector<std::string>& args);

    static std::string usage_text();

    // Qt's argument list: every process argument, with the Windows platform
    // option inserted after the program path on Windows unless the user
    // gave one.
    static QStringList qt_arguments(const std::vector<std::string>& argv, bool windows);

    // assets/icon.png beside the executable, else a drawn 64 x 64 icon.
    static QIcon _default_icon();
    static QIcon _default_icon(const QString& path);
    static QString icon_path();
};

}  // namespace lumetra
