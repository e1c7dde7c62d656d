#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Named shared-memory blocks such as the one AIDA64 publishes its sensor
// readings in. On Windows a named file mapping; elsewhere a POSIX
// shared-memory object "/<name>". Plain C++, one file per system.
namespace lumetra::platform {

// Copies at most `max_bytes` from the start of the block `name`, opened for
// reading only. Nothing when the block does not exist or cannot be read.
// Never reads beyond the block's end.
std::optional<std::string> read_shared_block(const std::string& name, std::size_t max_bytes);

// Publishes a block for as long as the object lives, as AIDA64 does; the
// tests and benchmarks use it to stand in for AIDA64.
class SharedBlockPublisher {
public:
    // Creates (or replaces the contents of) the block `name` with `size`
    // bytes, zero-filled, and copies `contents` to its start (cut to fit).
    // Throws std::runtime_error when the system refuses.
    SharedBlockPublisher(std::string name, std::string_view contents, std::size_t size);
    ~SharedBlockPublisher();
    SharedBlockPublisher(const SharedBlockPublisher&) = delete;
    SharedBlockPublisher& operator=(const SharedBlockPublisher&) = delete;

    // Overwrites the block with `contents` and zero-fills the rest.
    void write(std::string_view contents);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace lumetra::platform
