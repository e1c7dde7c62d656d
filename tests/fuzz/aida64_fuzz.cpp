// Feeds arbitrary bytes to the AIDA64 block reader as if another program had
// published them: decoding, the element reading and the loose reading must
// neither crash nor hang nor read out of bounds, and the record must stay
// something a theme can draw.
#include "app/core/metrics/metrics.h"
#include "app/core/text/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void check(const lumetra::SysSnapshot& s) {
    require(s.source == "aida64");
    require(s.cpu_name == "CPU" && s.gpu_name == "GPU" && s.fps == 0.0);
    const double reals[] = {s.cpu_usage,   s.cpu_temp,  s.cpu_clock,  s.cpu_fan,      s.gpu_usage,
                            s.gpu_temp,    s.gpu_clock, s.gpu_fan,    s.ram_total_gb, s.ram_used_mb,
                            s.ram_percent, s.net_up_kb, s.net_down_kb};
    for (const double v : reals) require(std::isfinite(v));
    require(s.ram_total_gb > 0.0);
    require(s.disks.size() <= 3);
    for (const auto& [label, percent] : s.disks) {
        require(std::isfinite(percent));
        require(lumetra::drop_invalid_utf8(label) == label);
        require(lumetra::first_code_points(label, 8) == label);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumetra::Aida64Collector collector("LumetraFuzz.unused");
    // A block is never read beyond its view.
    const std::string_view bytes(reinterpret_cast<const char*>(data),
                                 std::min(size, lumetra::AIDA64_VIEW_BYTES));
    const auto text = lumetra::Aida64Collector::_decode(bytes);
    if (!text) return 0;
    require(!text->empty() && lumetra::drop_invalid_utf8(*text) == *text);
    check(collector._parse(*text));
    const lumetra::SysSnapshot loose = collector._parse_loose(*text);
    check(loose);
    require(loose.disks.empty());
    return 0;
}
