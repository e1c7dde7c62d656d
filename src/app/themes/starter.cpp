#include "app/themes/starter.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace lumetra::script {
// Python source compiled into the program (see cmake/embed.cmake).
extern const char* const STARTER_THEME_SOURCE;
}  // namespace lumetra::script

namespace lumetra {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string class_name(const std::string& theme_id) {
    std::string out;
    bool upper = true;
    for (const char c : theme_id) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out + "Theme";
}

}  // namespace

std::optional<std::string> starter_theme_id(const std::string& name) {
    std::string id;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            id += static_cast<char>(std::tolower(u));
        } else if (!id.empty() && id.back() != '_') {
            id += '_';
        }
    }
    while (!id.empty() && id.back() == '_') id.pop_back();
    if (id.empty()) return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(id.front()))) id = "theme_" + id;
    return id;
}

std::string starter_theme_source(const std::string& theme_id, const std::string& name,
                                 StarterLayout layout) {
    std::string text = script::STARTER_THEME_SOURCE;
    const char* shape = layout == StarterLayout::Portrait    ? "portrait"
                        : layout == StarterLayout::Landscape ? "landscape"
                                                             : "aware";
    replace_all(text, "__THEME_ID__", theme_id);
    replace_all(text, "__CLASS_NAME__", class_name(theme_id));
    replace_all(text, "__LAYOUT__", shape);
    // Last, so that nothing in the name is taken for a placeholder. A JSON
    // string is a valid Python string literal: the name may hold quotes,
    // backslashes or any other character.
    replace_all(
        text, "__THEME_NAME__",
        nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return text;
}

}  // namespace lumetra
