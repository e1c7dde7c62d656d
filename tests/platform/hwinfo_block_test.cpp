// HWiNFO's shared sensor block read from byte buffers built here: live,
// dead, stale, damaged, and with records longer than the fields we read.
#include "app/platform/hwinfo_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using platform::Quantity;
using platform::hwinfo::Kind;

constexpr std::int64_t NOW = 1'800'000'000;

struct RecordSpec {
    Kind kind;
    std::uint32_t sensor;
    std::string label;
    std::string unit;
    double value;
};

struct BlockSpec {
    std::uint32_t signature = platform::hwinfo::SIGNATURE_LIVE;
    std::int64_t poll_time = NOW - 1;
    std::vector<std::string> sensors;
    std::vector<RecordSpec> readings;
    // Newer HWiNFO versions append fields to both kinds of records.
    std::size_t sensor_size = platform::hwinfo::SENSOR_BYTES;
    std::size_t reading_size = platform::hwinfo::READING_BYTES;
};

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void put_text(std::string& bytes, std::size_t at, const std::string& text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// Laid out as HWiNFO lays it out: header, then the sensors, then the
// readings, each section where the header says; the appended fields of
// longer records are filled with 0x5A so that a reader using the wrong
// stride would find garbage.
std::string make_block(const BlockSpec& spec) {
    using namespace platform::hwinfo;
    const std::size_t sensors_at = HEADER_BYTES + 4;  // a field newer headers add
    const std::size_t readings_at = sensors_at + spec.sensors.size() * spec.sensor_size;
    std::string bytes(readings_at + spec.readings.size() * spec.reading_size, '\x5A');
    std::memset(bytes.data(), 0, HEADER_BYTES);
    put<std::uint32_t>(bytes, 0, spec.signature);
    put<std::uint32_t>(bytes, 4, 2);
    put<std::uint32_t>(bytes, 8, 0);
    put<std::int64_t>(bytes, 12, spec.poll_time);
    const std::uint32_t header[] = {static_cast<std::uint32_t>(sensors_at),
                                    static_cast<std::uint32_t>(spec.sensor_size),
                                    static_cast<std::uint32_t>(spec.sensors.size()),
                                    static_cast<std::uint32_t>(readings_at),
                                    static_cast<std::uint32_t>(spec.reading_size),
                                    static_cast<std::uint32_t>(spec.readings.size())};
    std::memcpy(bytes.data() + 20, header, sizeof header);
    for (std::size_t i = 0; i < spec.sensors.size(); ++i) {
        const std::size_t at = sensors_at + i * spec.sensor_size;
        std::memset(bytes.data() + at, 0, SENSOR_BYTES);
        put_text(bytes, at + 8, spec.sensors[i]);
        put_text(bytes, at + 8 + TEXT_BYTES, spec.sensors[i]);
    }
    for (std::size_t i = 0; i < spec.readings.size(); ++i) {
        const RecordSpec& r = spec.readings[i];
        const std::size_t at = readings_at + i * spec.reading_size;
        std::memset(bytes.data() + at, 0, READING_BYTES);
        put<std::uint32_t>(bytes, at, static_cast<std::uint32_t>(r.kind));
        put<std::uint32_t>(bytes, at + 4, r.sensor);
        put<std::uint32_t>(bytes, at + 8, static_cast<std::uint32_t>(i));
        put_text(bytes, at + 12, r.label);
        put_text(bytes, at + 12 + TEXT_BYTES, "renamed by the user");
        put_text(bytes, at + 12 + 2 * TEXT_BYTES, r.unit);
        for (int k = 0; k < 4; ++k) put<double>(bytes, at + READING_VALUE_OFFSET + 8 * k, r.value);
    }
    return bytes;
}

// A desktop with an Intel processor, a board's Super-I/O chip and an NVIDIA
// card, as HWiNFO lists them.
BlockSpec desktop() {
    BlockSpec spec;
    spec.sensors = {"CPU [#0]: Intel Core i7-12700K", "ASUS ROG STRIX Z690-A (Nuvoton NCT6798D)",
                    "GPU [#0]: NVIDIA GeForce RTX 3070: ", "S.M.A.R.T.: Samsung SSD 980"};
    spec.readings = {
        {Kind::temperature, 0, "Core Max",
         "\xB0"
         "C",
         71.0},
        {Kind::temperature, 0, "CPU Package",
         "\xB0"
         "C",
         58.0},
        {Kind::fan, 1, "Chassis1", "RPM", 700.0},
        {Kind::fan, 1, "CPU_OPT", "RPM", 900.0},
        {Kind::fan, 1, "CPU", "RPM", 1325.0},
        {Kind::temperature, 2, "GPU Temperature",
         "\xB0"
         "C",
         49.0},
        {Kind::usage, 2, "GPU Core Load", "%", 23.0},
        {Kind::clock, 2, "GPU Clock", "MHz", 1410.0},
        {Kind::fan, 2, "GPU Fan1", "RPM", 1050.0},
        {Kind::power, 2, "GPU Power", "W", 88.5},
        {Kind::other, 2, "GPU Memory Allocated", "MB", 2300.0},
        {Kind::temperature, 3, "Drive Temperature",
         "\xB0"
         "C",
         40.0},
    };
    return spec;
}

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
    BlockSpec dead = desktop();
    dead.signature = platform::hwinfo::SIGNATURE_DEAD;
    BlockSpec stale = desktop();
    stale.poll_time = NOW - platform::HWINFO_STALE_S - 1;
    BlockSpec just_in_time = desktop();
    just_in_time.poll_time = NOW - platform::HWINFO_STALE_S;
    BlockSpec ahead = desktop();
    ahead.poll_time = NOW + 3600;
    BlockSpec longer = desktop();
    longer.sensor_size += 128 * 2;
    longer.reading_size += 128 + 16 + 40;
    BlockSpec fahrenheit;
    fahrenheit.sensors = {"CPU [#0]: AMD Ryzen 7 7700X"};
    fahrenheit.readings = {{Kind::temperature, 0, "CPU (Tctl/Tdie)",
                            "\xB0"
                            "F",
                            140.0},
                           {Kind::fan, 0, "Pump", "RPM", 2000.0}};
    BlockSpec no_card = desktop();
    no_card.sensors[2] = "GPU [#1]: NVIDIA GeForce RTX 3070: ";

    const Case cases[] = {
        {"live desktop", desktop(), DESKTOP_VALUES},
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
        ASSERT_EQ(readings.has_value(), !c.values.empty());
        if (!readings) continue;
        platform::SensorReadings r;
        platform::offer_hwinfo_readings(*readings, r);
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
    const std::string good = make_block(desktop());
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const Damage damages[] = {
        {"sensor records past the end", 20, 0xFFFFFF00u},
        {"reading records past the end", 32, static_cast<std::uint32_t>(good.size())},
        {"readings shorter than their fields", 36, 100},
        {"sensors shorter than their fields", 24, 8},
        {"more readings than the bytes hold", 40, 13},
        {"a count that overflows", 40, 0xFFFFFFFFu},
    };
    for (const auto& d : damages) {
        std::string bytes = good;
        put<std::uint32_t>(bytes, d.at, d.value);
        EXPECT_FALSE(platform::parse_hwinfo_block(bytes, NOW)) << d.what;
    }
    for (const std::size_t cut : {std::size_t(0), std::size_t(43), good.size() - 1}) {
        EXPECT_FALSE(platform::parse_hwinfo_block(std::string_view(good).substr(0, cut), NOW))
            << cut;
    }
}

}  // namespace
}  // namespace lumetra
