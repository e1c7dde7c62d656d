#include "app/core/metrics/metrics.h"
#include "app/core/text/text_util.h"
#include "app/platform/aida64_block.h"
#include "app/platform/clock.h"
#include "app/platform/system_metrics.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <unordered_map>

namespace lumetra {

namespace {

// Keys in the order they first appeared; a later item with the same key
// replaces the value but keeps the place.
template <class Value>
class OrderedTable {
public:
    OrderedTable() { _index.reserve(128); }
    void put(std::string key, Value value) {
        const auto [it, inserted] = _index.try_emplace(std::move(key), _entries.size());
        if (!inserted) {
            _entries[it->second].second = std::move(value);
            return;
        }
        _entries.emplace_back(it->first, std::move(value));
    }
    const Value* find(const std::string& key) const {
        const auto it = _index.find(key);
        return it == _index.end() ? nullptr : &_entries[it->second].second;
    }
    const std::vector<std::pair<std::string, Value>>& entries() const { return _entries; }

private:
    std::vector<std::pair<std::string, Value>> _entries;
    std::unordered_map<std::string, std::size_t> _index;
};

struct Item {
    std::string label;
    std::string value;
};

// Texts are UTF-8 from here on.
struct Tables {
    OrderedTable<Item> by_id;            // upper-cased id -> (label as written, value)
    OrderedTable<std::string> by_label;  // lower-cased label -> value
};

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case mapping without a detour through UTF-16 for the usual ASCII text.
std::string upper(std::string text) {
    if (!is_ascii(text)) return QString::fromStdString(text).toUpper().toStdString();
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lower(std::string text) {
    if (!is_ascii(text)) return QString::fromStdString(text).toLower().toStdString();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void append_utf8(std::string& out, QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), text[i + 1].unicode());
            ++i;
        }
        if (QChar::isSurrogate(c)) continue;  // unpaired: not a character
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// What one direct child of the wrapper says about its sensor.
struct ItemReader {
    enum Field { ID, LABEL, VALUE, FIELD_COUNT };

    std::string attribute[FIELD_COUNT];
    std::string child_text[FIELD_COUNT];
    bool child_seen[FIELD_COUNT] = {};
    std::string own_text;
    bool own_text_done = false;
    int active_child = -1;  // the field whose child element is open, if any
    bool child_text_done = false;

    static int field_of(QStringView name) {
        if (name == u"id") return ID;
        if (name == u"label") return LABEL;
        if (name == u"value") return VALUE;
        return -1;
    }

    void reset() {
        for (auto& t : attribute) t.clear();
        for (auto& t : child_text) t.clear();
        std::fill(std::begin(child_seen), std::end(child_seen), false);
        own_text.clear();
        own_text_done = false;
        active_child = -1;
        child_text_done = false;
    }

    // An attribute that is present and not empty wins; otherwise the first
    // child element of that name (AIDA64 writes its items that way).
    std::string field(Field f) const {
        if (!attribute[f].empty()) return attribute[f];
        return std::string(trim_space(child_text[f]));
    }

    void add_to(Tables& tables) const {
        std::string id = upper(field(ID));
        std::string label = field(LABEL);
        const std::string& value = !attribute[VALUE].empty()    ? attribute[VALUE]
                                   : !child_text[VALUE].empty() ? child_text[VALUE]
                                                                : own_text;
        if (!label.empty()) tables.by_label.put(lower(label), value);
        if (!id.empty()) tables.by_id.put(std::move(id), Item{std::move(label), value});
    }
};

// The items of "<root>" + text + "</root>", or nothing when that is not
// well-formed. Only direct children of the wrapper count; each one's own
// text is what precedes its first child element, as is a child's.
std::optional<Tables> read_items(std::string_view text) {
    QByteArray wrapped;
    wrapped.reserve(static_cast<qsizetype>(text.size()) + 13);
    wrapped.append("<root>")
        .append(text.data(), static_cast<qsizetype>(text.size()))
        .append("</root>");
    QXmlStreamReader xml(wrapped);
    // Element names do not matter and items are matched by their plain
    // names, so prefixes need no namespace declarations.
    xml.setNamespaceProcessing(false);
    Tables tables;
    ItemReader item;
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                if (depth == 2) {
                    item.reset();
                    for (const auto& attribute : xml.attributes()) {
                        const int f = ItemReader::field_of(attribute.qualifiedName());
                        if (f >= 0) append_utf8(item.attribute[f], attribute.value());
                    }
                } else if (depth == 3) {
                    item.own_text_done = true;
                    const int f = ItemReader::field_of(xml.qualifiedName());
                    item.active_child = f >= 0 && !item.child_seen[f] ? f : -1;
                    if (item.active_child >= 0) item.child_seen[f] = true;
                    item.child_text_done = false;
                } else if (depth == 4) {
                    item.child_text_done = true;
                }
                break;
            case QXmlStreamReader::EndElement:
                if (depth == 3) item.active_child = -1;
                if (depth == 2) item.add_to(tables);
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (depth == 2 && !item.own_text_done) {
                    append_utf8(item.own_text, xml.text());
                } else if (depth == 3 && item.active_child >= 0 && !item.child_text_done) {
                    append_utf8(item.child_text[item.active_child], xml.text());
                }
                break;
            default:
                break;
        }
    }
    if (xml.hasError()) return std::nullopt;
    return tables;
}

// The first listed id that is present decides, even when its value does
// not read; else the first label, in table order, containing the substring.
// No such item, or one whose value does not read, gives 0.0 and names the
// field in the record's `estimated` list: a default is no reading.
double pick(const Tables& tables, SysSnapshot& record, std::string_view field,
            std::initializer_list<const char*> ids, const char* label_part = nullptr) {
    const std::string* value = nullptr;
    for (const char* id : ids) {
        if (const Item* item = tables.by_id.find(id)) {
            value = &item->value;
            break;
        }
    }
    if (!value && label_part) {
        for (const auto& [label, text] : tables.by_label.entries()) {
            if (label.find(label_part) != std::string::npos) {
                value = &text;
                break;
            }
        }
    }
    const double read = value ? Aida64Collector::_f(*value, std::nan("")) : std::nan("");
    if (std::isnan(read)) {
        if (!field.empty()) record.mark_estimated(field);
        return 0.0;
    }
    return read;
}

std::string host_or_default() {
    std::string host = platform::host_name();
    return host.empty() ? "HOST" : host;
}

}  // namespace

Aida64Collector::Aida64Collector(std::string block_name)
    : _block_name(std::move(block_name)), _host(host_or_default()) {}

double Aida64Collector::_f(std::string_view v, double default_value) {
    std::string cleaned;
    cleaned.reserve(v.size());
    for (const char c : v)
        if (c != '%' && c != ',') cleaned += c;
    return parse_decimal(trim(cleaned)).value_or(default_value);
}

std::optional<std::string> Aida64Collector::_decode(std::string_view bytes) {
    const std::string valid = drop_invalid_utf8(bytes.substr(0, bytes.find('\0')));
    const std::string_view text = trim_space(valid);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> Aida64Collector::_raw() const {
    const auto bytes = platform::read_shared_block(_block_name, AIDA64_VIEW_BYTES);
    if (!bytes) return std::nullopt;
    return _decode(*bytes);
}

bool Aida64Collector::available() {
    std::lock_guard lock(_avail_mutex);
    const double now = clock().monotonic_s();
    if (_avail_cache && now - _avail_t < AVAILABLE_CACHE_S) return *_avail_cache;
    _avail_cache = _raw().has_value();
    _avail_t = now;
    return *_avail_cache;
}

std::optional<SysSnapshot> Aida64Collector::sample() {
    const auto block = platform::read_shared_block(_block_name, AIDA64_VIEW_BYTES);
    if (!block) return std::nullopt;
    const std::string_view bytes = std::string_view(*block).substr(0, block->find('\0'));
    // The block changes only when AIDA64 refreshes it, while frames come
    // several times a second: unchanged bytes give the record they gave
    // last time, without parsing them again.
    {
        std::lock_guard lock(_last_mutex);
        if (_last_record && bytes == _last_bytes) return _last_record;
    }
    const auto text = _decode(bytes);
    if (!text) return std::nullopt;
    SysSnapshot record = _parse(*text);
    std::lock_guard lock(_last_mutex);
    _last_bytes.assign(bytes);
    _last_record = record;
    return record;
}

SysSnapshot Aida64Collector::_parse(const std::string& text) const {
    const auto tables = read_items(text);
    if (!tables) return _parse_loose(text);

    SysSnapshot s;
    s.host = _host;
    s.source = "aida64";
    s.cpu_usage = pick(*tables, s, "cpu_usage", {"SCPUUTI"}, "cpu utilization");
    s.cpu_temp = pick(*tables, s, "cpu_temp", {"TCPU", "TMOBO"}, "cpu");
    s.cpu_clock = pick(*tables, s, "cpu_clock", {"SCPUCLK"}, "cpu clock");
    s.cpu_fan = pick(*tables, s, "cpu_fan", {"FCPU"}, "cpu");
    s.gpu_usage = pick(*tables, s, "gpu_usage", {"SGPU1UTI", "SGPUUTI"}, "gpu utilization");
    s.gpu_temp = pick(*tables, s, "gpu_temp", {"TGPU1", "TGPU"}, "gpu");
    s.gpu_clock = pick(*tables, s, "gpu_clock", {"SGPU1CLK", "SGPUCLK"}, "gpu clock");
    s.gpu_fan = pick(*tables, s, "gpu_fan", {"FGPU1", "FGPU"}, "gpu");
    s.ram_percent = pick(*tables, s, "ram_percent", {"SMEMUTI"}, "memory utilization");
    const double used = pick(*tables, s, "ram_used_mb", {"SMEMUSED"}, "used memory");
    const double total = pick(*tables, s, "", {"SMEMFRE", "SMEMCOMM"});
    s.net_up_kb = pick(*tables, s, "net_up_kb", {"SNIC1ULRATE", "SNICULRATE"}, "upload");
    s.net_down_kb = pick(*tables, s, "net_down_kb", {"SNIC1DLRATE", "SNICDLRATE"}, "download");
    // The block carries no figures for these that this reading knows.
    for (const char* field : {"gpu_power_w", "gpu_mem_used_mb", "gpu_mem_total_mb"})
        s.mark_estimated(field);

    // A used figure of 64 or less is read as GB: no running machine gets by
    // on that few MB.
    if (used > 0) s.ram_used_mb = used > 64 ? used : used * 1024;
    if (s.ram_percent > 0 && s.ram_used_mb > 0) {
        const double derived =
            std::max(1.0, s.ram_used_mb / std::max(s.ram_percent, 1.0) * 100 / 1024);
        // Absurd inputs near the top of the double range would give infinity.
        if (std::isfinite(derived)) s.ram_total_gb = derived;
    } else if (total > 0) {
        s.ram_total_gb = total > 64 ? total / 1024 : total;
    } else {
        s.mark_estimated("ram_total_gb");
    }

    for (const auto& [id, item] : tables->by_id.entries()) {
        if (id.find("DSK") != std::string::npos && id.find("UTI") != std::string::npos) {
            s.disks.emplace_back(first_code_points(item.label.empty() ? id : item.label, 8),
                                 _f(item.value));
        }
        if (s.disks.size() >= 3) break;
    }
    if (s.disks.empty()) {
        s.disks.emplace_back("C:/", 0.0);
        s.mark_estimated("disks");
    }

    // A download rate above 100000 is read as bytes rather than KB per
    // second, and the upload rate goes with it.
    if (s.net_down_kb > 100000) {
        s.net_down_kb /= 1024;
        s.net_up_kb /= 1024;
    }
    return s;
}

}  // namespace lumetra
