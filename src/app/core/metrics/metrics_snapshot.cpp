/*
 * Renders a SysSnapshot as text and as JSON, and keeps its list of estimated fields in order.
 * to_string builds one line in the style of a Python repr, with texts passed through quoted and
 * figures through real, and operator<< prints that same line. to_json gives the same fields in the
 * same order, so a new field has to be added in both places. mark_estimated fills the list by rank
 * in MEASURED_FIELDS, which makes the output independent of the order in which fields were marked.
 */
#include "app/core/metrics/metrics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

namespace lumetra {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Control bytes become hex, so a tab prints as \x09. The cast keeps UTF-8 bytes from
            // 0x80 up, negative where char is signed, out of this branch.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Shortest text that reads back as the same double, always with a point or
// an exponent so that a real never looks like a whole number.
std::string real(double value) {
    std::string text = fmt::format("{}", value);
    // The letters catch "1e+20", "inf" and "nan", which stay as they are; a bare "5" becomes
    // "5.0".
    if (text.find_first_of(".ena") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

namespace {

// A name that is not in MEASURED_FIELDS gets the array's size as its rank, and so sorts behind all
// the known ones.
std::size_t field_rank(std::string_view field) {
    return static_cast<std::size_t>(
        std::find(MEASURED_FIELDS.begin(), MEASURED_FIELDS.end(), field) - MEASURED_FIELDS.begin());
}

}  // namespace

void SysSnapshot::mark_estimated(std::string_view field) {
    if (is_estimated(field)) return;
    const std::size_t rank = field_rank(field);
    // Inserts before the first entry of higher rank: with ranks 1 and 4 listed, rank 3 goes
    // between them. Unknown names share one rank and stay in the order they were marked.
    const auto at = std::find_if(estimated.begin(), estimated.end(),
                                 [&](const std::string& f) { return field_rank(f) > rank; });
    estimated.emplace(at, field);
}

bool SysSnapshot::is_estimated(std::string_view field) const {
    return std::find(estimated.begin(), estimated.end(), field) != estimated.end();
}

std::string to_string(const SysSnapshot& s) {
    std::string disks = "[";
    for (std::size_t i = 0; i < s.disks.size(); ++i) {
        if (i) disks += ", ";
        disks += fmt::format("({}, {})", quoted(s.disks[i].first), real(s.disks[i].second));
    }
    disks += "]";
    // Python's repr of a tuple of texts: "()", "('cpu_temp',)", "('a', 'b')".
    std::string estimated = "(";
    for (std::size_t i = 0; i < s.estimated.size(); ++i) {
        if (i) estimated += ", ";
        estimated += quoted(s.estimated[i]);
    }
    estimated += s.estimated.size() == 1 ? ",)" : ")";
    // Arguments are matched to the braces by position alone; swapping two figures would still
    // compile and print them under the wrong names.
    return fmt::format(
        "SysSnapshot(host={}, source={}, cpu_name={}, cpu_usage={}, cpu_temp={}, cpu_clock={}, "
        "cpu_fan={}, gpu_name={}, gpu_usage={}, gpu_temp={}, gpu_clock={}, gpu_fan={}, "
        "ram_total_gb={}, ram_used_mb={}, ram_percent={}, disks={}, net_up_kb={}, "
        "net_down_kb={}, fps={}, estimated={}, gpu_power_w={}, gpu_mem_used_mb={}, "
        "gpu_mem_total_mb={})",
        quoted(s.host), quoted(s.source), quoted(s.cpu_name), real(s.cpu_usage), real(s.cpu_temp),
        real(s.cpu_clock), real(s.cpu_fan), quoted(s.gpu_name), real(s.gpu_usage), real(s.gpu_temp),
        real(s.gpu_clock), real(s.gpu_fan), real(s.ram_total_gb), real(s.ram_used_mb),
        real(s.ram_percent), disks, real(s.net_up_kb), real(s.net_down_kb), real(s.fps), estimated,
        real(s.gpu_power_w), real(s.gpu_mem_used_mb), real(s.gpu_mem_total_mb));
}

std::ostream& operator<<(std::ostream& out, const SysSnapshot& snapshot) {
    return out << to_string(snapshot);
}

nlohmann::ordered_json to_json(const SysSnapshot& s) {
    // Starting from array() makes a snapshot without disks give [] and not null.
    nlohmann::ordered_json disks = nlohmann::ordered_json::array();
    for (const auto& [label, percent] : s.disks)
        disks.push_back(nlohmann::ordered_json::array({label, percent}));
    // ordered_json keeps the members as listed here, where plain json would sort them by name. A
    // NaN or infinite figure is dumped as null.
    return nlohmann::ordered_json{
        {"host", s.host},
        {"source", s.source},
        {"cpu_name", s.cpu_name},
        {"cpu_usage", s.cpu_usage},
        {"cpu_temp", s.cpu_temp},
        {"cpu_clock", s.cpu_clock},
        {"cpu_fan", s.cpu_fan},
        {"gpu_name", s.gpu_name},
        {"gpu_usage", s.gpu_usage},
        {"gpu_temp", s.gpu_temp},
        {"gpu_clock", s.gpu_clock},
        {"gpu_fan", s.gpu_fan},
        {"ram_total_gb", s.ram_total_gb},
        {"ram_used_mb", s.ram_used_mb},
        {"ram_percent", s.ram_percent},
        {"disks", disks},
        {"net_up_kb", s.net_up_kb},
        {"net_down_kb", s.net_down_kb},
        {"fps", s.fps},
        {"estimated", s.estimated},
        {"gpu_power_w", s.gpu_power_w},
        {"gpu_mem_used_mb", s.gpu_mem_used_mb},
        {"gpu_mem_total_mb", s.gpu_mem_total_mb},
    };
}

}  // namespace lumetra
