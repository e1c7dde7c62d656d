// The fallback reading of an AIDA64 block that is not well-formed XML (an
// unescaped "&" in a label is enough). Both item layouts are recognised:
// id="..." ... value="..." within one tag, and <id>...</id> ...
// <value>...</value> within one item.
//
// Every scan here is linear in the block's size, whatever it holds: the
// block comes from another program and is read on every frame.
#include "app/core/metrics/metrics.h"
#include "app/core/text/text_util.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace lumetra {

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `word` (lower-case ASCII) at `pos`, in any letter case.
bool at_ci(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[pos + k]) != word[k]) return false;
    return true;
}

// Next `tag` (starting with "<") at or after `from`, in any letter case.
std::size_t find_tag_ci(std::string_view text, std::string_view tag, std::size_t from) {
    for (std::size_t i = text.find('<', from); i != std::string_view::npos;
         i = text.find('<', i + 1))
        if (at_ci(text, i, tag)) return i;
    return NONE;
}

struct Occurrence {
    std::size_t pos;
    std::string id;
    std::string value;
};

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// id="ID" followed, before the tag's next ">", by value="VALUE"; the last
// such value in that stretch counts. Either quoted text may be any
// non-empty run without a double quote.
std::vector<Occurrence> attribute_items(std::string_view text) {
    const std::size_t n = text.size();
    // next_quote[i]: first '"' at or after i (n when none).
    std::vector<std::size_t> next_quote(n + 1, n);
    for (std::size_t i = n; i-- > 0;) next_quote[i] = text[i] == '"' ? i : next_quote[i + 1];
    // last_value[i]: the last start of a complete value="..." in [i, next
    // '>'), or NONE.
    std::vector<std::size_t> last_value(n + 1, NONE);
    for (std::size_t i = n; i-- > 0;) {
        if (text[i] == '>') continue;  // stays NONE: the stretch ends here
        if (last_value[i + 1] != NONE) {
            last_value[i] = last_value[i + 1];
        } else if (at_ci(text, i, "value=\"")) {
            const std::size_t q = next_quote[i + 7];
            if (q < n && q > i + 7) last_value[i] = i;
        }
    }

    std::vector<Occurrence> found;
    std::size_t s = 0;
    while (s + 4 <= n) {
        if (!at_ci(text, s, "id=\"")) {
            ++s;
            continue;
        }
        const std::size_t id_end = next_quote[s + 4];
        const std::size_t v = id_end < n && id_end > s + 4 ? last_value[id_end + 1] : NONE;
        if (v == NONE) {
            ++s;
            continue;
        }
        const std::size_t value_end = next_quote[v + 7];
        found.push_back({s, std::string(text.substr(s + 4, id_end - s - 4)),
                         std::string(text.substr(v + 7, value_end - v - 7))});
        s = value_end + 1;
    }
    return found;
}

// <id>ID</id> followed, before the item ends, by <value>VALUE</value>. The
// item ends at the next <id> or at a closing tag other than </label>.
std::vector<Occurrence> element_items(std::string_view text) {
    std::vector<Occurrence> found;
    std::size_t i = 0;
    while ((i = find_tag_ci(text, "<id>", i)) != NONE) {
        const std::size_t id_start = i + 4;
        const std::size_t id_stop = text.find('<', id_start);
        if (id_stop == std::string_view::npos) break;
        if (!at_ci(text, id_stop, "</id>")) {
            i = id_stop;
            continue;
        }
        const std::string_view id = trim(text.substr(id_start, id_stop - id_start));
        std::size_t k = id_stop + 5;
        if (id.empty()) {
            i = k;
            continue;
        }
        for (;;) {
            k = text.find('<', k);
            if (k == std::string_view::npos) break;
            if (at_ci(text, k, "<value>")) {
                const std::size_t v_start = k + 7;
                const std::size_t v_stop = text.find('<', v_start);
                if (v_stop != std::string_view::npos && at_ci(text, v_stop, "</value>")) {
                    const std::string_view value = text.substr(v_start, v_stop - v_start);
                    if (!trim(value).empty())
                        found.push_back({i, std::string(id), std::string(value)});
                    k = v_stop + 8;
                } else {
                    k = v_start;
                }
                break;
            }
            if (at_ci(text, k, "<id>")) break;
            if (at_ci(text, k, "</") && !at_ci(text, k, "</label>")) {
                k += 2;
                break;
            }
            ++k;
        }
        i = k == std::string_view::npos ? text.size() : k;
    }
    return found;
}

}  // namespace

SysSnapshot Aida64Collector::_parse_loose(const std::string& raw) const {
    SysSnapshot s;
    s.host = _host;
    s.source = "aida64";

    std::vector<Occurrence> items = attribute_items(raw);
    std::vector<Occurrence> elements = element_items(raw);
    std::vector<Occurrence> all;
    all.reserve(items.size() + elements.size());
    std::merge(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
               std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()),
               std::back_inserter(all),
               [](const Occurrence& a, const Occurrence& b) { return a.pos < b.pos; });

    // Later occurrences overwrite earlier ones, whichever layout they use.
    // Every field starts out as not read; a value that reads counts.
    std::vector<std::string_view> unread(MEASURED_FIELDS.begin(), MEASURED_FIELDS.end());
    const auto set = [&](double& slot, std::string_view field, double value) {
        slot = std::isnan(value) ? 0.0 : value;
        const auto it = std::find(unread.begin(), unread.end(), field);
        if (std::isnan(value)) {
            if (it == unread.end()) unread.push_back(field);
        } else if (it != unread.end()) {
            unread.erase(it);
        }
    };
    for (const auto& item : all) {
        const std::string id = upper_ascii(item.id);
        const double value = _f(item.value, std::nan(""));
        if (id == "SCPUUTI") {
            set(s.cpu_usage, "cpu_usage", value);
        } else if (id == "TCPU") {
            set(s.cpu_temp, "cpu_temp", value);
        } else if (id == "SCPUCLK") {
            set(s.cpu_clock, "cpu_clock", value);
        } else if (id == "SGPU1UTI" || id == "SGPUUTI") {
            set(s.gpu_usage, "gpu_usage", value);
        } else if (id == "TGPU1" || id == "TGPU") {
            set(s.gpu_temp, "gpu_temp", value);
        } else if (id == "SMEMUTI") {
            set(s.ram_percent, "ram_percent", value);
        }
    }
    for (const std::string_view field : unread) s.mark_estimated(field);
    return s;
}

}  // namespace lumetra
