// HWiNFO's shared sensor block read from byte buffers built here: live,
// dead, stale, damaged, and with records longer than the fields we read.
#include "app/platform/hwinfo_block.h"

#include <gtest/gtest.h>

#include "hwinfo_blocks.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using platform::Quantity;
using platform::hwinfo::Kind;

// Describes sensor blocks as BlockSpec values, lets make_block turn each into bytes, and hands
// those bytes to parse_hwinfo_block with NOW as the current time. What the parser returns goes
// through offer_hwinfo_readings into a fresh SensorReadings, which is compared with an expected
// map. The second test starts from one good block, overwrites a header field or cuts the bytes
// short, and wants no result. Poll times are set relative to NOW, so a block's age does not depend
// on when the test runs.
constexpr std::int64_t NOW = 1'800'000'000;

using test::BlockSpec;
using test::desktop;
using test::make_block;
using test::put;

using Expected = std::map<Quantity, double>;

const Expected DESKTOP_VALUES = {
    {Quantity::cpu_temp, 58.0},    {Quantity::cpu_fan, 1325.0},         {Quantity::gpu_temp, 49.0},
    {Quantity::gpu_usage, 23.0},   {Quantity::gpu_clock, 1410.0},       {Quantity::gpu_fan, 1050.0},
    {Quantity::gpu_power_w, 88.5}, {Quantity::gpu_mem_used_mb, 2300.0},
};

TEST(HwinfoBlock, Blocks) {
    struct Case {
        const char* what;
        BlockSpec spec;
        Expected values;  // empty: the block gives nothing
    };
    BlockSpec dead = desktop(NOW - 1);
    dead.signature = platform::hwinfo::SIGNATURE_DEAD;
    BlockSpec stale = desktop(NOW - 1);
    // One second past the limit, where just_in_time sits exactly on it: together they pin the
    // comparison, so an age equal to HWINFO_STALE_S still counts.
    stale.poll_time = NOW - platform::HWINFO_STALE_S - 1;
    BlockSpec just_in_time = desktop(NOW - 1);
    just_in_time.poll_time = NOW - platform::HWINFO_STALE_S;
    BlockSpec ahead = desktop(NOW - 1);
    // A poll time after NOW gives a negative age, which a check for "too old" alone would let
    // through.
    ahead.poll_time = NOW + 3600;
    BlockSpec longer = desktop(NOW - 1);
    // Longer records shift every record after the first, so a parser stepping by the size of the
    // fields it knows would land in the wrong place.
    longer.sensor_size += 128 * 2;
    longer.reading_size += 128 + 16 + 40;
    BlockSpec fahrenheit;
    fahrenheit.poll_time = NOW - 1;
    fahrenheit.sensors = {"CPU [#0]: AMD Ryzen 7 7700X"};
    // 140 F is (140 - 32) * 5 / 9 = 60 C, the expected figure. The literal is split because the
    // hex escape would otherwise swallow the F as another digit.
    fahrenheit.readings = {{Kind::temperature, 0, "CPU (Tctl/Tdie)",
                            "\xB0"
                            "F",
                            140.0},
                           {Kind::fan, 0, "Pump", "RPM", 2000.0}};
    BlockSpec no_card = desktop(NOW - 1);
    // Only the sensor's name changes; its readings stay in the block, so the card's figures must
    // disappear because of the name alone.
    no_card.sensors[2] = "GPU [#1]: NVIDIA GeForce RTX 3070: ";

    const Case cases[] = {
        {"live desktop", desktop(NOW - 1), DESKTOP_VALUES},
        {"records longer than the fields read", longer, DESKTOP_VALUES},
        {"polled exactly 10 s ago", just_in_time, DESKTOP_VALUES},
        {"marked dead", dead, {}},
        {"not polled for more than 10 s", stale, {}},
        {"polled an hour in the future", ahead, {}},
        {"AMD in Fahrenheit, a pump but no processor fan",
         fahrenheit,
         {{Quantity::cpu_temp, 60.0}}},
        {"only a second card", no_card, {{Quantity::cpu_temp, 58.0}, {Quantity::cpu_fan, 1325.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto readings = platform::parse_hwinfo_block(make_block(c.spec), NOW);
        // A block that gives nothing must yield an empty optional, not a present result without
        // readings.
        ASSERT_EQ(readings.has_value(), !c.values.empty());
        if (!readings) continue;
        platform::SensorReadings r;
        platform::offer_hwinfo_readings(*readings, r);
        // Going through all quantities, not just the expected ones, also catches a value that
        // should not be there.
        for (std::size_t i = 0; i < platform::QUANTITY_COUNT; ++i) {
            const auto q = static_cast<Quantity>(i);
            const auto it = c.values.find(q);
            if (it == c.values.end()) {
                EXPECT_FALSE(r.has(q)) << "quantity " << i;
            } else {
                ASSERT_TRUE(r.has(q)) << "quantity " << i;
                EXPECT_NEAR(*r.get(q), it->second, 1e-9) << "quantity " << i;
            }
        }
        EXPECT_EQ(r.sources, std::vector<std::string>{"HWiNFO"});
        EXPECT_EQ(r.gpu_name, r.has_gpu() ? "NVIDIA GeForce RTX 3070" : "");
    }
}

// A header that points past the bytes, claims records shorter than the
// fields, or is cut short, is damaged: nothing is read, nothing beyond the
// buffer is touched (the sanitizer builds check that).
TEST(HwinfoBlock, DamagedHeadersGiveNothing) {
    const std::string good = make_block(desktop(NOW - 1));
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // Each entry overwrites one 32-bit header field at byte offset "at". The last count,
    // multiplied by a record size in 32 bits, would wrap round and could seem to fit.
    const Damage damages[] = {
        {"sensor records past the end", 20, 0xFFFFFF00u},
        {"reading records past the end", 32, static_cast<std::uint32_t>(good.size())},
        {"readings shorter than their fields", 36, 100},
        {"sensors shorter than their fields", 24, 8},
        {"more readings than the bytes hold", 40, 13},
        {"a count that overflows", 40, 0xFFFFFFFFu},
    };
    for (const auto& d : damages) {
        // A fresh copy each time, so that one damage cannot hide behind the one before.
        std::string bytes = good;
        put<std::uint32_t>(bytes, d.at, d.value);
        EXPECT_FALSE(platform::parse_hwinfo_block(bytes, NOW)) << d.what;
    }
    // The field at offset 40 covers bytes 40 to 43, so a length of 43 ends one byte short of it.
    // The last cut takes a single byte off the end.
    for (const std::size_t cut : {std::size_t(0), std::size_t(43), good.size() - 1}) {
        EXPECT_FALSE(platform::parse_hwinfo_block(std::string_view(good).substr(0, cut), NOW))
            << cut;
    }
}

}  // namespace
}  // namespace lumetra
