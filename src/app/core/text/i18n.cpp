/*
 * Looks up interface texts by key and fills in their named fields. A call to `tq` or `t` takes the
 * current language, lets `text_for` pick the text and passes it through `format_named` if there
 * are values. Neither step reports an error to the caller: a text found nowhere becomes its key,
 * and one that cannot be filled is returned with its braces as written. The current language is
 * the only state that changes.
 */
#include "app/core/text/i18n.h"

#include "app/core/text/python_format.h"

#include <atomic>

namespace lumetra::i18n {
namespace {

// Returns LANG_CHOICES.size() for an unknown code, so check the result before indexing with it.
constexpr std::size_t choice_index(std::string_view code) {
    for (std::size_t i = 0; i < LANG_CHOICES.size(); ++i) {
        if (LANG_CHOICES[i].code == code) return i;
    }
    return LANG_CHOICES.size();
}

constexpr std::size_t DEFAULT_INDEX = choice_index(DEFAULT_LANGUAGE);
// `language()` indexes without a bounds check, which holds because only this index or one that was
// found is ever stored.
static_assert(DEFAULT_INDEX < LANG_CHOICES.size());

// The GUI thread writes the current language while the stream worker formats
// its statuses with it. An index into the constant LANG_CHOICES is all that
// changes, so a reader always sees one whole language; relaxed order is
// enough because nothing else is published through it.
std::atomic<std::size_t> current_index{DEFAULT_INDEX};

const LanguageTable* find_table(std::span<const LanguageTable> catalogue, std::string_view code) {
    for (const auto& table : catalogue) {
        if (table.code == code) return &table;
    }
    return nullptr;
}

// An empty result means a missing table, a missing key or an empty text; `text_for` falls back
// alike for all three.
std::string_view find_text(const LanguageTable* table, std::string_view key) {
    if (table == nullptr) return {};
    for (const auto& entry : table->entries) {
        if (entry.key == key) return entry.text;
    }
    return {};
}

const Value* find_value(const Args& values, std::string_view name) {
    // The last pair wins, as when the pairs are gathered into a dict.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->first == name) return &it->second;
    }
    return nullptr;
}

}  // namespace

void set_language(std::string_view code) {
    const std::size_t index = choice_index(code);
    // An unknown code selects the default language; it does not keep the current one.
    current_index.store(index < LANG_CHOICES.size() ? index : DEFAULT_INDEX,
                        std::memory_order_relaxed);
}

std::string_view language() {
    return LANG_CHOICES[current_index.load(std::memory_order_relaxed)].code;
}

// The result may be a view of `key` itself, so it must not outlive the characters behind `key`.
std::string_view text_for(std::span<const LanguageTable> catalogue, std::string_view lang,
                          std::string_view key) {
    const LanguageTable* fallback = find_table(catalogue, DEFAULT_LANGUAGE);
    const LanguageTable* table = find_table(catalogue, lang);
    if (table == nullptr || table->entries.empty()) table = fallback;
    std::string_view text = find_text(table, key);
    if (text.empty()) text = find_text(fallback, key);
    if (text.empty()) text = key;
    return text;
}

// Gives nullopt as soon as one field cannot be filled, never a partly filled text. Doubled braces
// stand for single ones: "{{{n}}}" with n shown as 5 gives "{5}". Values that no field names are
// ignored.
std::optional<std::string> format_named(std::string_view text, const Args& values) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            return std::nullopt;
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        const std::size_t end = text.find_first_of("{}", i + 1);
        // Refuses an unclosed field and a nested one, such as "{x:{w}}", where the search stops at
        // the second '{'.
        if (end == std::string_view::npos || text[end] == '{') return std::nullopt;
        const std::string_view field = text.substr(i + 1, end - i - 1);
        i = end + 1;

        // Whichever comes first decides: "{x!r}" is refused as a conversion, while in "{x:!>5}"
        // the '!' belongs to the spec.
        const std::size_t colon = field.find_first_of(":!");
        const std::string_view name = field.substr(0, colon);
        if (colon != std::string_view::npos && field[colon] == '!') return std::nullopt;
        // An empty or all-digit name is positional, and there are no positional values.
        if (name.find_first_not_of("0123456789") == std::string_view::npos) return std::nullopt;
        if (name.find_first_of(".[") != std::string_view::npos) return std::nullopt;
        const Value* value = find_value(values, name);
        if (value == nullptr) return std::nullopt;
        const std::string_view spec =
            colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
        if (spec.empty()) {
            out += py_str(*value);
        } else if (auto formatted = format_value(*value, spec)) {
            out += *formatted;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string t(std::string_view key, const Args& values) {
    const std::string_view text = text_for(STRINGS, language(), key);
    // Without values the text is not parsed, so doubled braces stay doubled.
    if (values.empty()) return std::string(text);
    if (auto filled = format_named(text, values)) return std::move(*filled);
    return std::string(text);
}

QString tq(std::string_view key, const Args& values) {
    return QString::fromStdString(t(key, values));
}

}  // namespace lumetra::i18n
