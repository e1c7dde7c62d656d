// The metrics record as theme scripts and the metrics command see it.
#include "app/core/metrics/metrics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumetra {
namespace {

// The expected text pins how each kind of value prints: a whole number in a floating field keeps
// one decimal (16 gives 16.0), an empty disk list is [] and an empty list of estimated names is
// ().
TEST(SysSnapshot, Defaults) {
    const SysSnapshot s;
    EXPECT_EQ(
        to_string(s),
        "SysSnapshot(host='HOST', source='mock', cpu_name='CPU', cpu_usage=0.0, cpu_temp=0.0, "
        "cpu_clock=0.0, cpu_fan=0.0, gpu_name='GPU', gpu_usage=0.0, gpu_temp=0.0, gpu_clock=0.0, "
        "gpu_fan=0.0, ram_total_gb=16.0, ram_used_mb=0.0, ram_percent=0.0, disks=[], "
        "net_up_kb=0.0, "
        "net_down_kb=0.0, fps=0.0, estimated=(), gpu_power_w=0.0, gpu_mem_used_mb=0.0, "
        "gpu_mem_total_mb=0.0)");
}

// Values given by position land in the documented field order.
TEST(SysSnapshot, PositionalFieldsAndTheirTextForms) {
    // The values are given by position, so a field inserted or moved in the record shifts those
    // after it. The numbers rise with the position (disks stand twelfth among the numeric places,
    // hence 12.25), which makes two swapped neighbours show up in the checks below.
    const SysSnapshot s{"pc", "local", "Ryzen", 1.5,
                        2,    3,       4,       "RTX 'Ti'",
                        5,    6,       7,       8,
                        9,    10,      11,      {{"C:/", 12.25}, {"/h/", 99}},
                        13,   14,      15,      {"cpu_temp"},
                        16,   17,      18};
    EXPECT_EQ(s.host, "pc");
    EXPECT_EQ(s.gpu_name, "RTX 'Ti'");
    EXPECT_EQ(s.ram_total_gb, 9.0);
    EXPECT_EQ(s.fps, 15.0);
    // A quote inside a name is escaped, the whole number 99 prints as 99.0, and a single estimated
    // name keeps a trailing comma.
    EXPECT_EQ(
        to_string(s),
        "SysSnapshot(host='pc', source='local', cpu_name='Ryzen', cpu_usage=1.5, cpu_temp=2.0, "
        "cpu_clock=3.0, cpu_fan=4.0, gpu_name='RTX \\'Ti\\'', gpu_usage=5.0, gpu_temp=6.0, "
        "gpu_clock=7.0, gpu_fan=8.0, ram_total_gb=9.0, ram_used_mb=10.0, ram_percent=11.0, "
        "disks=[('C:/', 12.25), ('/h/', 99.0)], net_up_kb=13.0, net_down_kb=14.0, fps=15.0, "
        "estimated=('cpu_temp',), gpu_power_w=16.0, gpu_mem_used_mb=17.0, gpu_mem_total_mb=18.0)");
    // Comparing the dumped text instead of parsed values pins the key order too. Each disk becomes
    // a two-element array, and the quotes in the GPU name need no escape here.
    EXPECT_EQ(
        to_json(s).dump(),
        R"({"host":"pc","source":"local","cpu_name":"Ryzen","cpu_usage":1.5,"cpu_temp":2.0,)"
        R"("cpu_clock":3.0,"cpu_fan":4.0,"gpu_name":"RTX 'Ti'","gpu_usage":5.0,"gpu_temp":6.0,)"
        R"("gpu_clock":7.0,"gpu_fan":8.0,"ram_total_gb":9.0,"ram_used_mb":10.0,"ram_percent":11.0,)"
        R"("disks":[["C:/",12.25],["/h/",99.0]],"net_up_kb":13.0,"net_down_kb":14.0,"fps":15.0,)"
        R"("estimated":["cpu_temp"],"gpu_power_w":16.0,"gpu_mem_used_mb":17.0,)"
        R"("gpu_mem_total_mb":18.0})");

    // Equality has to reach into the disk pairs: 99 against 98 in the second one is the sole
    // difference.
    SysSnapshot changed = s;
    changed.disks[1].second = 98;
    EXPECT_NE(changed, s);
}

// Whatever order a collector finds them in, the names follow the record's
// field order, once each.
TEST(SysSnapshot, EstimatedNamesKeepTheFieldOrder) {
    SysSnapshot s;
    // cpu_fan is marked twice and the last field comes first, so neither insertion order nor plain
    // appending would give the expected list.
    for (const char* field : {"gpu_mem_total_mb", "cpu_fan", "disks", "cpu_temp", "cpu_fan"})
        s.mark_estimated(field);
    EXPECT_EQ(s.estimated,
              (std::vector<std::string>{"cpu_temp", "cpu_fan", "disks", "gpu_mem_total_mb"}));
    EXPECT_TRUE(s.is_estimated("disks"));
    EXPECT_FALSE(s.is_estimated("gpu_fan"));
    EXPECT_NE(to_string(s).find("estimated=('cpu_temp', 'cpu_fan', 'disks', 'gpu_mem_total_mb')"),
              std::string::npos);
}

}  // namespace
}  // namespace lumetra
