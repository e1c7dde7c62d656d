#include "app/platform/autostart.h"

#include "app/platform/os.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace lumetra {

namespace {

// Whether `text` is UTF-8 without control characters other than tab, line
// feed and carriage return, which the escapes below can carry. A desktop
// entry holds nothing else.
bool entry_text(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
            ++i;
            continue;
        }
        int more = 0;
        unsigned int code = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(more) >= text.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((d & 0xc0) != 0x80) return false;
            code = (code << 6) | (d & 0x3f);
        }
        static constexpr unsigned int SMALLEST[] = {0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// The escapes of a desktop entry's string values: a backslash doubled, and
// the characters a line cannot hold written as \n, \t and \r.
std::string string_value(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One argument of an Exec line: in double quotes, with the characters that
// are special inside them behind a backslash and a percent sign doubled (a
// single one starts a field code). The string escapes apply on top, so a
// backslash of the path ends up as four.
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return string_value(quoted);
}

std::filesystem::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::filesystem::path p(value);
    // Relative values are invalid by the XDG rules and are ignored.
    return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

std::string Autostart::launch_command_for(const std::string& exe) {
    return "\"" + exe + "\" --minimized";
}

std::string Autostart::_launch_command() {
    const auto exe = platform::executable_path().u8string();
    return launch_command_for(std::string(exe.begin(), exe.end()));
}

std::string Autostart::desktop_entry_for(const std::string& exe) {
    if (!entry_text(exe)) {
        throw std::system_error(EILSEQ, std::generic_category(),
                                "the program's path cannot be written in a desktop entry");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumetra\n"
           "Comment=Streams a live system monitor to a USB screen\n"
           "Icon=lumetra\n"
           // A session skips the entry once the program is gone.
           "TryExec=" +
           string_value(exe) +
           "\n"
           "Exec=" +
           exec_argument(exe) +
           " --minimized\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path Autostart::desktop_entry_path() {
    std::filesystem::path config = absolute_env("XDG_CONFIG_HOME");
    if (config.empty()) {
        const std::filesystem::path home = absolute_env("HOME");
        if (home.empty()) return {};
        config = home / ".config";
    }
    return config / "autostart" / "lumetra.desktop";
}

}  // namespace lumetra
