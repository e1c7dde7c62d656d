#pragma once

#include "app/platform/sensors.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading Linux's sysfs attributes as the sensor sources need them. Private
// to the platform layer's Linux files.
namespace lumetra::platform::sysfs {

// The attribute's text with white space trimmed at both ends; nothing when
// the file is missing, is no regular file (a FIFO or a folder put in its
// place), cannot be read (drivers answer EINVAL or EIO for a sensor they do
// not have) or is empty. Opens without waiting and reads at most 4 KiB.
std::optional<std::string> read_text(const std::filesystem::path& file);

// The attribute as a decimal number; nothing when read_text gives nothing
// or the text is not a number as a whole ("N/A", "12 C", "nan").
std::optional<double> read_number(const std::filesystem::path& file);

// `dir`'s entries named `prefix` followed by digits only ("hwmon3", not
// "card0-DP-1"), in the order of their numbers. Empty when `dir` cannot be
// listed.
std::vector<std::filesystem::path> numbered(const std::filesystem::path& dir,
                                            std::string_view prefix);

// One channel of an hwmon folder ("temp2", "fan1") that has a label.
struct Channel {
    std::string label;
    std::filesystem::path input;  // "<kind><n>_input" beside the label
};

// The labelled channels of `kind` ("temp", "fan") in the hwmon folder
// `hwmon`, in channel order. Read once when a source is probed.
std::vector<Channel> labelled_channels(const std::filesystem::path& hwmon, std::string_view kind);

// A file that a source reads on every sample: its value times `scale` is
// the quantity in its unit, credited to `source`.
struct Attribute {
    std::filesystem::path file;
    Quantity quantity;
    double scale = 1.0;
    std::string source;
};

// Offers every attribute's current value to `into`.
void read_attributes(const std::vector<Attribute>& attributes, SensorReadings& into);

}  // namespace lumetra::platform::sysfs
