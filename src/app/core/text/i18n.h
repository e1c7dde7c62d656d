#pragma once

#include "app/core/value.h"

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra::i18n {

// A language the user can pick: its code and the label the language list shows.
struct LangChoice {
    std::string_view code;
    std::string_view label;
};

// In the order of the main window's language list.
inline constexpr std::array<LangChoice, 2> LANG_CHOICES = {{
    {"zh_CN", "中文"},
    {"en_US", "English"},
}};

// The language current at start-up, chosen for any unknown code, and whose
// table stands in for a missing or empty text in the other.
inline constexpr std::string_view DEFAULT_LANGUAGE = "zh_CN";

struct Entry {
    std::string_view key;
    std::string_view text;
};

struct LanguageTable {
    std::string_view code;
    std::span<const Entry> entries;
};

// The texts compiled into the program: one table per language, in the order
// of LANG_CHOICES, every table with the same keys and placeholder names.
// Constant for the life of the process, so any thread may read it.
extern const std::array<LanguageTable, 2> STRINGS;

// Named values for a text's placeholders: t("rescanned", {{"count", 3}}).
// Paths are passed in the system's native form, errors as their message.
using Args = std::vector<std::pair<std::string, Value>>;

// Makes `code` current when it is exactly one of the codes of LANG_CHOICES,
// else DEFAULT_LANGUAGE. Texts already handed out keep their language.
void set_language(std::string_view code);

// The current code; the view stays valid for the life of the process.
std::string_view language();

// The text for `key` in the current language (falling back to the Chinese
// text, then to the key itself) with its placeholders filled from `values`.
// Without values the text comes back as written, placeholders included; when
// filling fails for any reason, the unfilled text does. Safe to call from any
// thread while the GUI thread calls set_language.
std::string t(std::string_view key, const Args& values = {});
QString tq(std::string_view key, const Args& values = {});

// The unfilled text t would start from, over any catalogue: the table of
// `lang` (the default language's if that one is absent or empty), the default
// language's text where the key is missing or empty, and finally `key`
// itself, in which case the result views the caller's `key`.
std::string_view text_for(std::span<const LanguageTable> catalogue, std::string_view lang,
                          std::string_view key);

// Fills `{name}` and `{name:spec}` fields and turns `{{` and `}}` into single
// braces, as Python's str.format does with keyword arguments only; values
// whose names the text does not use are ignored. Gives nothing where Python
// would raise: a name not passed, a positional field, a spec that does not
// suit the value, an unbalanced brace. Conversions (`!r`), attribute and
// index access, fields nested inside a spec, and widths or precisions above
// 4096 are refused as well.
std::optional<std::string> format_named(std::string_view text, const Args& values);

}  // namespace lumetra::i18n
