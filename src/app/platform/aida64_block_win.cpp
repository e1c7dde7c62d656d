/*
 * Reads and publishes named memory blocks through Windows file mappings. The reader opens an
 * existing mapping, copies its start into a string and lets go of it at once, while the publisher
 * holds its handle and view until it is destroyed. Constructor and later updates share one write
 * routine, so bytes past the new contents are zero each time.
 */
#include "app/platform/aida64_block.h"

#include "app/platform/win_text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lumetra::platform {

std::optional<std::string> read_shared_block(const std::string& name, std::size_t max_bytes) {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str());
    if (!mapping) return std::nullopt;
    // A view larger than the mapping is refused here rather than faulting
    // later, so a block smaller than `max_bytes` reads as no data.
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, max_bytes);
    if (!view) {
        ::CloseHandle(mapping);
        return std::nullopt;
    }
    // The copy has to be made before the view is unmapped, as the pointer is invalid afterwards.
    std::string bytes(static_cast<const char*>(view), max_bytes);
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    return bytes;
}

struct SharedBlockPublisher::Impl {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    std::size_t size = 0;
};

SharedBlockPublisher::SharedBlockPublisher(std::string name, std::string_view contents,
                                           std::size_t size)
    : _impl(std::make_unique<Impl>()) {
    _impl->size = size;
    // The size goes to Windows as two 32-bit halves, so 4096 becomes 0 and 4096. Widening first
    // keeps the shift by 32 defined where size_t has only 32 bits.
    const auto size64 = static_cast<unsigned long long>(size);
    _impl->mapping = ::CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
        static_cast<DWORD>(size64 & 0xffffffffULL), wide(name).c_str());
    if (!_impl->mapping) throw std::runtime_error("CreateFileMappingW failed for " + name);
    _impl->view = ::MapViewOfFile(_impl->mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    // A constructor that throws gets no destructor call, so the handle is closed here.
    if (!_impl->view) {
        ::CloseHandle(_impl->mapping);
        throw std::runtime_error("MapViewOfFile failed for " + name);
    }
    // For a name already in use, CreateFileMappingW returns the existing mapping, and this write
    // is what replaces its old contents.
    write(contents);
}

// The mapping disappears with its last handle, as it does when AIDA64 quits.
SharedBlockPublisher::~SharedBlockPublisher() {
    if (_impl->view) ::UnmapViewOfFile(_impl->view);
    if (_impl->mapping) ::CloseHandle(_impl->mapping);
}

void SharedBlockPublisher::write(std::string_view contents) {
    auto* dst = static_cast<char*>(_impl->view);
    // With a size of 8, 3 bytes of contents are followed by 5 zeros, and 10 bytes are cut to 8.
    const std::size_t n = std::min(contents.size(), _impl->size);
    std::memcpy(dst, contents.data(), n);
    std::memset(dst + n, 0, _impl->size - n);
}

}  // namespace lumetra::platform
