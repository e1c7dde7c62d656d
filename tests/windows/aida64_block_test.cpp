// Named file mappings as AIDA64 publishes its sensor text in them.
#include "app/platform/aida64_block.h"
#include "win_test_support.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace lumetra {
namespace {

using namespace wintest;

// What the metrics collector asks for: the first 65535 bytes, not 65536.
constexpr std::size_t VIEW_BYTES = 65535;

// A mapping created the way AIDA64 creates its own, under a name of this test.
class Mapping {
public:
    Mapping(const std::wstring& name, std::size_t size, const std::string& contents)
        : _handle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(size), name.c_str())) {
        if (!_handle) return;
        void* view = MapViewOfFile(_handle.get(), FILE_MAP_WRITE, 0, 0, size);
        if (!view) return;
        std::memcpy(view, contents.data(), std::min(size, contents.size()));
        UnmapViewOfFile(view);
        _ok = true;
    }
    bool ok() const { return _ok; }

private:
    UniqueHandle _handle;
    bool _ok = false;
};

bool all_zero(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// A realistic block: items with a degree sign, and a byte that is not UTF-8,
// which only the collector's decoder may drop, not the reader.
const std::string SENSOR_TEXT =
    "<sys><id>SCPUUTI</id><label>CPU Utilization</label><value>17</value></sys>"
    "<temp><id>TCPU</id><label>CPU \u00B0C</label><value>48</value></temp>"
    "<pwr><id>PCPUPKG</id><label>bad \xFF byte</label><value>31.5</value></pwr>";

TEST(SharedBlock, ReadsTheTextAndTheZerosAfterIt) {
    for (const std::size_t block_size : {VIEW_BYTES, std::size_t(65536), std::size_t(1) << 20}) {
        SCOPED_TRACE(block_size);
        const std::wstring name = unique_name(L"LumetraTest.AIDA64_SensorValues");
        Mapping block(name, block_size, SENSOR_TEXT);
        ASSERT_TRUE(block.ok());

        const auto bytes = platform::read_shared_block(utf8(name), VIEW_BYTES);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), VIEW_BYTES);
        EXPECT_EQ(bytes->substr(0, bytes->find('\0')), SENSOR_TEXT) << "bytes pass unchanged";
        EXPECT_TRUE(all_zero(std::string_view(*bytes).substr(SENSOR_TEXT.size())));
    }
}

TEST(SharedBlock, ReadsNoMoreThanAskedFor) {
    const std::wstring name = unique_name(L"LumetraTest.AIDA64_SensorValues");
    Mapping block(name, 70000, std::string(70000, 'x'));
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(platform::read_shared_block(utf8(name), VIEW_BYTES), std::string(VIEW_BYTES, 'x'));
    EXPECT_EQ(platform::read_shared_block(utf8(name), 5), "xxxxx");
}

// A view of 65535 bytes cannot be had from a smaller mapping: no data, and
// nothing read beyond its end.
TEST(SharedBlock, SmallerMappingGivesNothing) {
    for (const std::size_t block_size : {std::size_t(1), std::size_t(4096), std::size_t(61440)}) {
        SCOPED_TRACE(block_size);
        const std::wstring name = unique_name(L"LumetraTest.AIDA64_SensorValues");
        Mapping block(name, block_size, "<sys><id>SCPUUTI</id><value>5</value></sys>");
        ASSERT_TRUE(block.ok());
        EXPECT_EQ(platform::read_shared_block(utf8(name), VIEW_BYTES), std::nullopt);
    }
}

TEST(SharedBlock, NoMappingGivesNothing) {
    const std::wstring name = unique_name(L"LumetraTest.AIDA64_SensorValues");
    EXPECT_EQ(platform::read_shared_block(utf8(name), VIEW_BYTES), std::nullopt);
    {
        Mapping block(name, VIEW_BYTES, "<sys/>");
        ASSERT_TRUE(block.ok());
        ASSERT_TRUE(platform::read_shared_block(utf8(name), VIEW_BYTES));
    }
    // The mapping ends with its creator's last handle, as when AIDA64 quits;
    // the reader must not have kept it alive.
    EXPECT_EQ(platform::read_shared_block(utf8(name), VIEW_BYTES), std::nullopt);
}

TEST(SharedBlock, NonAsciiNameReachesTheSameMapping) {
    const std::wstring name = unique_name(L"LumetraTest.\u00C4\u4E2D");
    Mapping block(name, VIEW_BYTES, "hello");
    ASSERT_TRUE(block.ok());
    const auto bytes = platform::read_shared_block(utf8(name), 5);
    EXPECT_EQ(bytes, "hello");
}

// The stand-in publisher other tests and benchmarks use instead of AIDA64.
TEST(SharedBlock, PublisherWritesReplacesAndRemoves) {
    const std::string name = utf8(unique_name(L"LumetraTest.AIDA64_SensorValues"));
    {
        platform::SharedBlockPublisher publisher(name, SENSOR_TEXT, VIEW_BYTES);
        auto bytes = platform::read_shared_block(name, VIEW_BYTES);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->substr(0, SENSOR_TEXT.size()), SENSOR_TEXT);
        EXPECT_TRUE(all_zero(std::string_view(*bytes).substr(SENSOR_TEXT.size())));

        publisher.write("<sys/>");
        bytes = platform::read_shared_block(name, VIEW_BYTES);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->substr(0, 6), "<sys/>");
        EXPECT_TRUE(all_zero(std::string_view(*bytes).substr(6))) << "the old text is gone";

        publisher.write(std::string(VIEW_BYTES + 100, 'y'));
        EXPECT_EQ(platform::read_shared_block(name, VIEW_BYTES), std::string(VIEW_BYTES, 'y'));
    }
    EXPECT_EQ(platform::read_shared_block(name, VIEW_BYTES), std::nullopt);
}

}  // namespace
}  // namespace lumetra
