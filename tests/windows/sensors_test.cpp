// The Windows sensor sources against the real Win32 calls: HWiNFO's block
// in a named file mapping, and NVML loaded from a DLL.
#include "app/platform/hwinfo_block.h"
#include "app/platform/sensor_nvml.h"
#include "hwinfo_blocks.h"
#include "win_test_support.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace lumetra {
namespace {

using namespace wintest;
using platform::Quantity;

// A mapping created as HWiNFO creates its block, under a name of this test.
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

std::int64_t now_s() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

platform::SensorReadings read_source(const std::string& name) {
    platform::SensorReadings readings;
    platform::make_hwinfo_source(name)->read(readings);
    return readings;
}

// The block's size is nowhere published: the reader copies what the header
// names, whether the mapping is exactly that large or larger.
TEST(HwinfoMapping, CopiesTheRecordsTheHeaderNames) {
    const std::string bytes = test::make_block(test::desktop(now_s() - 1));
    for (const std::size_t size : {bytes.size(), bytes.size() + (1u << 20)}) {
        SCOPED_TRACE(size);
        const std::wstring name = unique_name(L"LumetraTest.HWiNFO_SENS_SM2");
        Mapping block(name, size, bytes);
        ASSERT_TRUE(block.ok());
        EXPECT_EQ(platform::read_hwinfo_block(utf8(name)), bytes);

        const auto readings = read_source(utf8(name));
        EXPECT_EQ(readings.get(Quantity::cpu_temp), 58.0);
        EXPECT_EQ(readings.get(Quantity::gpu_usage), 23.0);
        EXPECT_EQ(readings.gpu_name, "NVIDIA GeForce RTX 3070");
        EXPECT_EQ(readings.sources, std::vector<std::string>{"HWiNFO"});
    }
}

TEST(HwinfoMapping, NoHealthyBlockGivesNothing) {
    const std::wstring absent = unique_name(L"LumetraTest.HWiNFO_SENS_SM2");
    EXPECT_EQ(platform::read_hwinfo_block(utf8(absent)), std::nullopt);
    EXPECT_TRUE(read_source(utf8(absent)).sources.empty());

    // A header that names records far past the mapping's end: nothing is
    // copied, and nothing is read beyond the view.
    std::string claims_more = test::make_block(test::desktop(now_s()));
    test::put<std::uint32_t>(claims_more, 40, 1u << 16);
    const std::wstring name = unique_name(L"LumetraTest.HWiNFO_SENS_SM2");
    {
        Mapping block(name, claims_more.size(), claims_more);
        ASSERT_TRUE(block.ok());
        EXPECT_EQ(platform::read_hwinfo_block(utf8(name)), std::nullopt);
    }

    // HWiNFO marks its block dead on the way out, and a hung one stops
    // polling: the mapping is there, the figures are not readings.
    auto dead = test::desktop(now_s());
    dead.signature = platform::hwinfo::SIGNATURE_DEAD;
    const std::string stale = test::make_block(test::desktop(now_s() - 60));
    for (const std::string& bytes : {test::make_block(dead), stale}) {
        const std::wstring n = unique_name(L"LumetraTest.HWiNFO_SENS_SM2");
        Mapping block(n, bytes.size(), bytes);
        ASSERT_TRUE(block.ok());
        EXPECT_TRUE(platform::read_hwinfo_block(utf8(n)));
        EXPECT_TRUE(read_source(utf8(n)).sources.empty());
    }
    // Its creator gone, the mapping is gone: the reader kept no handle.
    EXPECT_EQ(platform::read_hwinfo_block(utf8(name)), std::nullopt);
}

std::filesystem::path beside_tests(const char* file) {
    return std::filesystem::path(own_module_path()).parent_path() / file;
}

TEST(NvmlLibrary, LoadsTheStandInDll) {
    const auto working = platform::probe_nvml({beside_tests(LUMETRA_NVML_STANDIN).string()});
    ASSERT_TRUE(working);
    platform::SensorReadings readings;
    working->read(readings);
    EXPECT_EQ(readings.get(Quantity::gpu_clock), 1710.0);
    EXPECT_EQ(readings.get(Quantity::gpu_power_w), 115.25);
    EXPECT_FALSE(readings.has(Quantity::gpu_fan));
    EXPECT_EQ(readings.gpu_name, "Stand-in GeForce 4070");

    EXPECT_FALSE(platform::probe_nvml({beside_tests(LUMETRA_NVML_STANDIN_INIT_FAILS).string()}));
}

// A bare "nvml.dll" is looked for in the system folder only: a copy left in
// the working folder is never loaded.
TEST(NvmlLibrary, BareNameNeverLoadsFromTheWorkingFolder) {
    TempFolder folder(L"nvml");
    std::filesystem::copy_file(beside_tests(LUMETRA_NVML_STANDIN), folder.path() / "nvml.dll");
    wchar_t old_dir[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, old_dir);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
    const bool loaded = platform::probe_nvml({"nvml.dll"}) != nullptr;
    SetCurrentDirectoryW(old_dir);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(platform::probe_nvml({(folder.path() / "nvml.dll").string()}))
        << "the same file loads when named by its path";
}

}  // namespace
}  // namespace lumetra
