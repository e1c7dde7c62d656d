/*
 * Turns small sysfs files into sensor values and finds the numbered entries that hold them. A
 * reading goes from read_text, which yields trimmed text, through read_number, which accepts only
 * one whole finite number, to read_attributes, which scales it and offers it to the shared
 * SensorReadings. The two folder scans, numbered and labelled_channels, collect entries with their
 * parsed number, sort by it and then drop it. A file or folder that cannot be read gives an empty
 * optional or a shorter list, not an exception.
 */
#include "app/platform/sysfs_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace lumetra::platform::sysfs {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_ATTRIBUTE_BYTES = 4096;

// Nine digits at most keep the later std::stoul in range: 999999999 fits even a 32-bit unsigned
// long. Empty text fails, so a prefix without a number is no match.
bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::string_view trimmed(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes above
    // 127 are where char is signed.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> read_text(const fs::path& file) {
    // A FIFO in an attribute's place (a test tree, or a root that a user
    // named) would hold a blocking open until some writer came.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    // The check is made on the open descriptor, not the path, so the file tested is the file read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[MAX_ATTRIBUTE_BYTES];
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                got = 0;  // EINVAL, EIO, EISDIR: the driver has no such reading
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
            if (got == sizeof buf) break;
        }
        const std::string_view text = trimmed(std::string_view(buf, got));
        // Text of white space alone also counts as nothing, so a result is never an empty string.
        if (!text.empty()) result = std::string(text);
    }
    ::close(fd);
    return result;
}

std::optional<double> read_number(const fs::path& file) {
    const auto text = read_text(file);
    if (!text) return std::nullopt;
    double value = 0.0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // For "12 C" the parse stops after 12, short of the end, and is refused. from_chars also
    // accepts "nan" and "inf", hence the finite test.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<fs::path> numbered(const fs::path& dir, std::string_view prefix) {
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code ec;
    // An error while listing ends the loop but keeps the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        if (!all_digits(digits)) continue;
        found.emplace_back(std::stoul(std::string(digits)), it->path());
    }
    // Sorting by number puts hwmon10 after hwmon2, which sorting by name would not.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& entry : found) out.push_back(std::move(entry.second));
    return out;
}

void read_attributes(const std::vector<Attribute>& attributes, SensorReadings& into) {
    for (const Attribute& a : attributes) {
        if (into.has(a.quantity)) continue;  // an earlier source won it: no file touched
        const auto value = read_number(a.file);
        // The source is credited only when the offer is taken. A file holding 45000 with scale
        // 0.001 is offered as 45.
        if (value && into.offer(a.quantity, *value * a.scale)) into.credit(a.source);
    }
}

std::vector<Channel> labelled_channels(const fs::path& hwmon, std::string_view kind) {
    std::vector<std::pair<unsigned long, Channel>> found;
    std::error_code ec;
    for (fs::directory_iterator it(hwmon, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view suffix = "_label";
        if (!name.starts_with(kind) || !name.ends_with(suffix)) continue;
        // For "temp2_label" and kind "temp" this takes 11 - 4 - 6 = 1 character, the "2".
        const std::string_view digits =
            std::string_view(name).substr(kind.size(), name.size() - kind.size() - suffix.size());
        if (!all_digits(digits)) continue;
        auto label = read_text(it->path());
        // A channel with a blank or unreadable label is left out. Whether its input file exists is
        // not checked here.
        if (!label) continue;
        found.emplace_back(std::stoul(std::string(digits)),
                           Channel{std::move(*label),
                                   hwmon / (std::string(kind) + std::string(digits) + "_input")});
    }
    // Only the numbers are compared, since Channel has no ordering of its own.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Channel> out;
    out.reserve(found.size());
    for (auto& entry : found) out.push_back(std::move(entry.second));
    return out;
}

}  // namespace lumetra::platform::sysfs
