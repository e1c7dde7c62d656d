/*
 * Splits a subcommand's arguments into named options and positional ones, and turns texts into
 * sizes and numbers. Every mistake is thrown as std::invalid_argument, which the subcommands catch
 * to print their usage and return 2.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::tools {

// Command-line options of one subcommand: `--name value`, `--name=value`,
// flags, and positional arguments. Unknown options are usage errors.
class Options {
public:
    Options(const std::vector<std::string>& args, const std::set<std::string>& with_value,
            const std::set<std::string>& flags) {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // A lone "--" and anything with a single dash, such as "-5", count as positional.
            if (a.rfind("--", 0) != 0 || a == "--") {
                positional.push_back(a);
                continue;
            }
            const auto eq = a.find('=');
            // For "--themes=x" the equals sign is at 8, so 8 - 2 = 6 characters give "themes".
            // Only the first one splits: "--save=a=b" has the value "a=b".
            const std::string name =
                a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (flags.count(name)) {
                if (eq != std::string::npos)
                    throw std::invalid_argument("--" + name + " takes no value");
                // Stored only so that has() finds the name.
                _values[name] = "";
            } else if (with_value.count(name)) {
                if (eq != std::string::npos) {
                    _values[name] = a.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    // Takes the next argument whatever it looks like, even one that starts with
                    // "--", and steps over it. When an option is repeated, the last value wins.
                    _values[name] = args[++i];
                } else {
                    throw std::invalid_argument("--" + name + " needs a value");
                }
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        }
    }

    bool has(const std::string& name) const { return _values.count(name) > 0; }
    // Gives nullopt for an option that wasn't given, so callers can keep their default.
    std::optional<std::string> get(const std::string& name) const {
        const auto it = _values.find(name);
        if (it == _values.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> positional;

private:
    std::map<std::string, std::string> _values;
};

// "720x1280" -> (720, 1280); both sides positive.
inline std::pair<int, int> parse_size(const std::string& text) {
    const auto x = text.find_first_of("xX");
    try {
        if (x == std::string::npos) throw std::invalid_argument("");
        size_t end_w = 0, end_h = 0;
        const int w = std::stoi(text.substr(0, x), &end_w);
        const int h = std::stoi(text.substr(x + 1), &end_h);
        // stoi stops at the first character it can't use, so the end positions must reach the end
        // of each part: "720x1280px" reads 4 of 6 characters and is refused.
        if (end_w != x || end_h != text.size() - x - 1 || w <= 0 || h <= 0)
            throw std::invalid_argument("");
        return {w, h};
    } catch (const std::exception&) {
        // Also replaces the std::out_of_range of a too large number, which the callers' handler
        // for invalid_argument wouldn't catch.
        throw std::invalid_argument("expected a size like 720x1280, got '" + text + "'");
    }
}

// The whole text must be a number, so "50ms" is refused. The range is left to the caller, and
// "inf" and "nan" pass, as stod reads them.
inline double parse_double(const std::string& text, const char* what) {
    try {
        size_t end = 0;
        const double d = std::stod(text, &end);
        if (end != text.size()) throw std::invalid_argument("");
        return d;
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string("expected a number for ") + what + ", got '" +
                                    text + "'");
    }
}

}  // namespace lumetra::tools
