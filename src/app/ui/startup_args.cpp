/*
 * Turns the command line into a ParsedArgs and, separately, into Qt's argument list. Each word is
 * looked up in a table of switches, by full name or unambiguous prefix. A match changes the
 * options, while help or a usage error sets an exit code and output text and ends the parse at
 * once. Words that match nothing are skipped without complaint. qt_arguments() does not depend on
 * the parse: it copies the whole argv, the program's own switches included.
 */
#include "app/ui/app_main.h"

#include "app/core/device/virtual_display_options.h"

namespace lumetra {

namespace {

enum class Kind { Flag, Help, OptionalValue, RequiredValue };

struct Switch {
    const char* name;
    Kind kind;
};

// A new row also needs its words in both usage texts, which are written out by hand.
constexpr Switch SWITCHES[] = {
    {"--help", Kind::Help},
    {"--minimized", Kind::Flag},
    {"--no-auto-run", Kind::Flag},
    {"--virtual-display", Kind::OptionalValue},
    {"--virtual-display-dir", Kind::RequiredValue},
};

ParsedArgs usage_error(const std::string& message) {
    ParsedArgs r;
    r.exit_code = 2;
    r.output =
        "usage: lumetra [-h] [--minimized] [--no-auto-run] [--virtual-display[=WxH]]\n"
        "               [--virtual-display-dir=DIR]\nlumetra: error: " +
        message + "\n";
    return r;
}

}  // namespace

std::string AppMain::usage_text() {
    return "usage: lumetra [-h] [--minimized] [--no-auto-run] [--virtual-display[=WxH]]\n"
           "               [--virtual-display-dir=DIR]\n"
           "\n"
           "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --minimized           Start hidden in tray\n"
           "  --no-auto-run         Do not auto-start streaming\n" +
           std::string(VIRTUAL_DISPLAY_HELP) +
           "\n"
           "Other arguments are passed on to Qt.\n";
}

ParsedArgs AppMain::_parse_args(const std::vector<std::string>& args) {
    ParsedArgs result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h") {
            result.exit_code = 0;
            result.output = usage_text();
            return result;
        }
        // Skips plain words, single-dash options and a bare "--", which does not end the parse:
        // switches after it still count.
        if (arg.size() <= 2 || arg.rfind("--", 0) != 0) continue;
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::optional<std::string> value =
            eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1));

        const Switch* match = nullptr;
        std::string candidates;
        int count = 0;
        for (const Switch& s : SWITCHES) {
            // A full name beats prefixes: "--virtual-display" also begins "--virtual-display-dir",
            // and without the break it would count two matches and be refused.
            if (name == s.name) {
                match = &s;
                count = 1;
                break;
            }
            // Shortened names work while one row fits: "--min" is taken as "--minimized", but
            // "--virtual" fits two rows and is refused.
            if (std::string_view(s.name).rfind(name, 0) == 0) {
                match = &s;
                ++count;
                candidates += (candidates.empty() ? "" : ", ") + std::string(s.name);
            }
        }
        if (count == 0) continue;  // not ours: Qt's
        if (count > 1) {
            return usage_error("ambiguous option: " + name + " could match " + candidates);
        }
        switch (match->kind) {
            case Kind::Help:
            case Kind::Flag:
                if (value) {
                    return usage_error(std::string("argument ") + match->name +
                                       ": ignored explicit argument '" + *value + "'");
                }
                if (match->kind == Kind::Help) {
                    result.exit_code = 0;
                    result.output = usage_text();
                    return result;
                }
                if (std::string_view(match->name) == "--minimized") {
                    result.options.minimized = true;
                } else {
                    // Any Flag row other than "--minimized" ends up here, so a new one needs its
                    // own branch.
                    result.options.no_auto_run = true;
                }
                break;
            case Kind::OptionalValue:
                // Only the "=" form carries a value: in "--virtual-display 480x800" an empty
                // string is stored and the loop skips the second word.
                result.options.virtual_display = value.value_or("");
                break;
            case Kind::RequiredValue:
                if (value) {
                    result.options.virtual_display_dir = *value;
                } else if (i + 1 < args.size()) {
                    // The increment consumes the next word, whatever it looks like, so the loop
                    // does not parse it as a switch.
                    result.options.virtual_display_dir = args[++i];
                } else {
                    return usage_error(std::string("argument ") + match->name +
                                       ": expected one argument");
                }
                break;
        }
    }
    return result;
}

QStringList AppMain::qt_arguments(const std::vector<std::string>& argv, bool windows) {
    QStringList out;
    for (const auto& a : argv) out << QString::fromLocal8Bit(a.c_str());
    if (!windows || out.isEmpty()) return out;
    for (const QString& a : out) {
        if (a.startsWith(QStringLiteral("windows:dpiawareness"))) return out;
    }
    // Goes in after the program name at index 0, which is why an empty list returned earlier:
    // "lumetra --minimized" becomes "lumetra -platform windows:dpiawareness=1 --minimized".
    out.insert(1, QStringLiteral("-platform"));
    out.insert(2, QStringLiteral("windows:dpiawareness=1"));
    return out;
}

}  // namespace lumetra
