#include "app/platform/hwinfo_block.h"

#include "app/platform/win_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumetra::platform {

namespace {

// Far above any real block (a few hundred KiB); a header that asks for more
// is damaged, and the copy must stay small.
constexpr std::uint64_t MAX_BLOCK_BYTES = 64u << 20;

std::uint64_t section_end(const char* view, std::size_t at) {
    std::uint32_t field[3];
    std::memcpy(field, view + at, sizeof field);
    return std::uint64_t(field[0]) + std::uint64_t(field[1]) * field[2];
}

}  // namespace

std::optional<std::string> read_hwinfo_block(const std::string& name) {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str());
    if (!mapping) return std::nullopt;
    // The block's size is not published: map all of it and ask the system
    // how much of the view is there, so no read goes past its end.
    const auto* view = static_cast<const char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    std::optional<std::string> bytes;
    if (view) {
        MEMORY_BASIC_INFORMATION info{};
        const std::uint64_t mapped =
            ::VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
        if (mapped >= hwinfo::HEADER_BYTES) {
            const std::uint64_t wanted = std::max<std::uint64_t>(
                {hwinfo::HEADER_BYTES, section_end(view, 20), section_end(view, 32)});
            if (wanted <= std::min(mapped, MAX_BLOCK_BYTES))
                bytes = std::string(view, static_cast<std::size_t>(wanted));
        }
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(mapping);
    return bytes;
}

}  // namespace lumetra::platform
