#pragma once

// HWiNFO shared sensor blocks built byte by byte, for the tests of the
// portable reader and of the Windows mapping.

#include "app/platform/hwinfo_block.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumetra::test {

using platform::hwinfo::Kind;

struct RecordSpec {
    Kind kind;
    std::uint32_t sensor;
    std::string label;
    std::string unit;
    double value;
};

struct BlockSpec {
    std::uint32_t signature = platform::hwinfo::SIGNATURE_LIVE;
    std::int64_t poll_time = 0;  // seconds since 1970
    std::vector<std::string> sensors;
    std::vector<RecordSpec> readings;
    // Newer HWiNFO versions append fields to both kinds of records.
    std::size_t sensor_size = platform::hwinfo::SENSOR_BYTES;
    std::size_t reading_size = platform::hwinfo::READING_BYTES;
};

template <typename T>
inline void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

inline void put_text(std::string& bytes, std::size_t at, const std::string& text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// Laid out as HWiNFO lays it out: header, then the sensors, then the
// readings, each section where the header says; the appended fields of
// longer records are filled with 0x5A so that a reader using the wrong
// stride would find garbage.
inline std::string make_block(const BlockSpec& spec) {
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
inline BlockSpec desktop(std::int64_t poll_time) {
    BlockSpec spec;
    spec.poll_time = poll_time;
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

}  // namespace lumetra::test
