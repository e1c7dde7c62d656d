#pragma once

#include "app/platform/sensors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// HWiNFO's shared sensor memory: when its "shared memory support" is on,
// HWiNFO keeps every reading it shows in one named block. The reading of
// the block's bytes is portable (and tested on byte buffers); mapping the
// block is Windows' part.
namespace lumetra::platform {

inline constexpr const char* HWINFO_SHMEM = "Global\\HWiNFO_SENS_SM2";
// A block whose poll time is older than this is left by a HWiNFO that has
// stopped or hangs: its figures are no longer readings.
inline constexpr std::int64_t HWINFO_STALE_S = 10;

// The block's layout, little-endian and without padding. A header:
//   u32 signature ("HWiS" while live, "DEAD" once HWiNFO has let go)
//   u32 version, u32 revision, i64 poll time (seconds since 1970, UTC)
//   u32 offset, size and count of the sensor records
//   u32 offset, size and count of the reading records
// A sensor record: u32 id, u32 instance, char[128] name, char[128] name the
// user gave. A reading record: u32 type, u32 sensor index, u32 id,
// char[128] label, char[128] label the user gave, char[16] unit, then the
// value, minimum, maximum and average as doubles. Newer versions make the
// records longer (UTF-8 copies of the texts after these fields), so records
// are walked by the sizes the header gives, never by these.
namespace hwinfo {
inline constexpr std::uint32_t SIGNATURE_LIVE = 0x53695748;  // "HWiS"
inline constexpr std::uint32_t SIGNATURE_DEAD = 0x44414544;  // "DEAD"
inline constexpr std::size_t HEADER_BYTES = 44;
inline constexpr std::size_t TEXT_BYTES = 128;
inline constexpr std::size_t UNIT_BYTES = 16;
inline constexpr std::size_t SENSOR_BYTES = 8 + 2 * TEXT_BYTES;
inline constexpr std::size_t READING_VALUE_OFFSET = 12 + 2 * TEXT_BYTES + UNIT_BYTES;
inline constexpr std::size_t READING_BYTES = READING_VALUE_OFFSET + 4 * 8;

enum class Kind : std::uint32_t {
    none = 0,
    temperature = 1,
    voltage = 2,
    fan = 3,
    current = 4,
    power = 5,
    clock = 6,
    usage = 7,
    other = 8,
};

struct Reading {
    Kind kind = Kind::none;
    std::string sensor;  // the name of the sensor it belongs to ("GPU [#0]: ...")
    std::string label;   // "CPU Package", "GPU Core Load"
    std::string unit;    // "°C" (as HWiNFO's code page writes it), "RPM", "%"
    double value = 0.0;
};
}  // namespace hwinfo

// The readings in `bytes`, a copy of the block; nothing when the block is
// marked dead, was polled more than HWINFO_STALE_S before `now_unix_s`, or
// its header points outside the bytes.
std::optional<std::vector<hwinfo::Reading>> parse_hwinfo_block(std::string_view bytes,
                                                               std::int64_t now_unix_s);

// Offers the readings that are the processor's temperature and fan and the
// first card's figures, and credits "HWiNFO" when any is taken.
void offer_hwinfo_readings(const std::vector<hwinfo::Reading>& readings, SensorReadings& into);

// Windows: a copy of the whole block `name` (its header, sensor and reading
// records); nothing when it is not published. Elsewhere always nothing.
std::optional<std::string> read_hwinfo_block(const std::string& name);

// The source that reads the block `name` on every sample (HWiNFO may start
// or quit while the program runs).
std::unique_ptr<SensorSource> make_hwinfo_source(std::string name = HWINFO_SHMEM);

}  // namespace lumetra::platform
