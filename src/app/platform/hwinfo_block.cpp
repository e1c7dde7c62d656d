/*
 * Turns a raw copy of the sensor block into temperatures, fan speeds and card figures for the
 * sensor collection. On each sample the source fetches the bytes, the parser checks the header and
 * both record tables before it touches a record, and the resulting list is matched by label and
 * kind against the wanted quantities. Any failed check ends the sample with nothing offered. No
 * state is kept between samples except the block's name.
 */
#include "app/platform/hwinfo_block.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string_view>

namespace lumetra::platform {

namespace {

using hwinfo::Kind;
using hwinfo::Reading;

// More records than any machine has sensors: a header claiming more is
// damaged.
constexpr std::uint64_t MAX_RECORDS = 1u << 16;
constexpr const char* SOURCE_NAME = "HWiNFO";

template <typename T>
T load(std::string_view bytes, std::size_t offset) {
    // Copied rather than cast because fields need not be aligned: the 8-byte poll time sits at
    // offset 12. Nothing here checks bounds, so callers must have done so.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A fixed-size text field: up to its first zero byte.
std::string text_at(std::string_view bytes, std::size_t offset, std::size_t size) {
    // A field with no zero byte is taken at its full size, since find then gives npos.
    const std::string_view field = bytes.substr(offset, size);
    return std::string(field.substr(0, field.find('\0')));
}

struct Section {
    // Held in 64 bits although the block stores 32, so that the sums and products below cannot
    // wrap.
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t count;
};

Section section_at(std::string_view bytes, std::size_t offset) {
    return {load<std::uint32_t>(bytes, offset), load<std::uint32_t>(bytes, offset + 4),
            load<std::uint32_t>(bytes, offset + 8)};
}

bool fits(const Section& s, std::size_t min_record, std::size_t total) {
    // The order matters: the offset is compared with the total before being subtracted from it, as
    // the unsigned difference would otherwise wrap to a huge number. With 1000 bytes and an offset
    // of 44, three records of 264 (792) fit into the remaining 956, four (1056) do not.
    return s.size >= min_record && s.count <= MAX_RECORDS && s.offset <= total &&
           s.size * s.count <= total - s.offset;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Degrees as HWiNFO shows them: Fahrenheit when the user asked for it.
double celsius(const Reading& r) {
    // A unit containing F converts, so 212 becomes 100; other values pass unchanged.
    return r.unit.find('F') != std::string::npos ? (r.value - 32.0) * 5.0 / 9.0 : r.value;
}

// The processor's package figure, in the order the vendors' names are
// preferred: Intel's package sensor, then AMD's control temperature.
constexpr std::array<std::string_view, 5> CPU_TEMPERATURE_LABELS = {
    "CPU Package", "CPU (Tctl/Tdie)", "CPU (Tctl)", "CPU (Tdie)", "CPU Die (average)"};

// HWiNFO names a card's sensor "GPU [#0]: <card name>: <chip>".
constexpr std::string_view FIRST_CARD = "GPU [#0]";

std::string card_name(const std::string& sensor) {
    std::string_view rest = std::string_view(sensor).substr(FIRST_CARD.size());
    // "GPU [#0]: Card A: Chip B" gives "Card A"; without a second colon the whole rest is kept.
    // The caller must have checked the prefix, whose length is cut off blindly.
    if (rest.starts_with(":")) rest.remove_prefix(1);
    while (rest.starts_with(" ")) rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find(':')));
}

bool is_processor_fan(const std::string& label) {
    const std::string l = lower(label);
    const bool processor =
        l.find("cpu") != std::string::npos || l.find("processor") != std::string::npos;
    // Optional and pump headers also carry the processor's name, but their speed is not that of
    // its main fan.
    return processor && l.find("opt") == std::string::npos && l.find("pump") == std::string::npos;
}

}  // namespace

std::optional<std::vector<Reading>> parse_hwinfo_block(std::string_view bytes,
                                                       std::int64_t now_unix_s) {
    if (bytes.size() < hwinfo::HEADER_BYTES) return std::nullopt;
    if (load<std::uint32_t>(bytes, 0) != hwinfo::SIGNATURE_LIVE) return std::nullopt;
    const auto poll_time = load<std::int64_t>(bytes, 12);
    // A poll time far ahead of the clock is as little a reading as an old one.
    if (now_unix_s - poll_time > HWINFO_STALE_S || poll_time - now_unix_s > HWINFO_STALE_S)
        return std::nullopt;
    // The two triples take bytes 20 to 31 and 32 to 43, which the header size check above has
    // covered.
    const Section sensors = section_at(bytes, 20);
    const Section readings = section_at(bytes, 32);
    // Must come before the reserves and loops below, which trust these counts and offsets.
    if (!fits(sensors, hwinfo::SENSOR_BYTES, bytes.size()) ||
        !fits(readings, hwinfo::READING_BYTES, bytes.size()))
        return std::nullopt;

    std::vector<std::string> sensor_names;
    sensor_names.reserve(sensors.count);
    // The 8 skips the sensor's id and instance, leaving its original name rather than the user's.
    for (std::uint64_t i = 0; i < sensors.count; ++i)
        sensor_names.push_back(
            text_at(bytes, sensors.offset + i * sensors.size + 8, hwinfo::TEXT_BYTES));

    std::vector<Reading> out;
    out.reserve(readings.count);
    for (std::uint64_t i = 0; i < readings.count; ++i) {
        const std::size_t at = readings.offset + i * readings.size;
        Reading r;
        r.kind = static_cast<Kind>(load<std::uint32_t>(bytes, at));
        const auto sensor_index = load<std::uint32_t>(bytes, at + 4);
        // A bad index leaves the sensor name empty but keeps the reading, so it can still match by
        // label as a processor figure, never as a card's.
        if (sensor_index < sensor_names.size()) r.sensor = sensor_names[sensor_index];
        r.label = text_at(bytes, at + 12, hwinfo::TEXT_BYTES);
        r.unit = text_at(bytes, at + 12 + 2 * hwinfo::TEXT_BYTES, hwinfo::UNIT_BYTES);
        r.value = load<double>(bytes, at + hwinfo::READING_VALUE_OFFSET);
        out.push_back(std::move(r));
    }
    return out;
}

void offer_hwinfo_readings(const std::vector<Reading>& readings, SensorReadings& into) {
    bool gave = false;
    // Labels form the outer loop so that their preference decides, not the order of records in the
    // block.
    for (const std::string_view wanted : CPU_TEMPERATURE_LABELS) {
        const auto it = std::find_if(readings.begin(), readings.end(), [&](const Reading& r) {
            return r.kind == Kind::temperature && r.label == wanted;
        });
        if (it != readings.end()) {
            gave |= into.offer(Quantity::cpu_temp, celsius(*it));
            // Stops at the first label present, even if the offer was refused.
            break;
        }
    }
    for (const Reading& r : readings) {
        if (r.kind == Kind::fan && is_processor_fan(r.label)) {
            gave |= into.offer(Quantity::cpu_fan, r.value);
            break;
        }
    }

    // The first card's figures, unless an earlier source read a card.
    if (!into.has_gpu()) {
        // The check above runs once, before the loop, so taking one figure does not shut out the
        // card's others.
        std::string name;
        for (const Reading& r : readings) {
            if (!r.sensor.starts_with(FIRST_CARD)) continue;
            if (name.empty()) name = card_name(r.sensor);
            bool took = false;
            if (r.kind == Kind::temperature && r.label == "GPU Temperature")
                took = into.offer(Quantity::gpu_temp, celsius(r));
            else if (r.kind == Kind::usage && r.label == "GPU Core Load")
                took = into.offer(Quantity::gpu_usage, r.value);
            else if (r.kind == Kind::clock && r.label == "GPU Clock")
                took = into.offer(Quantity::gpu_clock, r.value);
            else if (r.kind == Kind::fan && r.label.starts_with("GPU Fan"))
                took = into.offer(Quantity::gpu_fan, r.value);
            else if (r.kind == Kind::power && r.label == "GPU Power")
                took = into.offer(Quantity::gpu_power_w, r.value);
            else if (r.kind == Kind::other && r.label == "GPU Memory Allocated")
                took = into.offer(Quantity::gpu_mem_used_mb, r.value);
            gave |= took;
            // The name is set only along with a figure that was taken, and never replaces one
            // already there.
            if (took && into.gpu_name.empty()) into.gpu_name = name;
        }
    }
    if (gave) into.credit(SOURCE_NAME);
}

namespace {

class HwinfoSource final : public SensorSource {
public:
    explicit HwinfoSource(std::string name) : _name(std::move(name)) {}
    void read(SensorReadings& into) override {
        const auto bytes = read_hwinfo_block(_name);
        if (!bytes) return;
        const auto readings =
            parse_hwinfo_block(*bytes, static_cast<std::int64_t>(std::time(nullptr)));
        if (readings) offer_hwinfo_readings(*readings, into);
    }

private:
    std::string _name;
};

}  // namespace

std::unique_ptr<SensorSource> make_hwinfo_source(std::string name) {
    return std::make_unique<HwinfoSource>(std::move(name));
}

}  // namespace lumetra::platform
