// The window's data-source line, in both languages, with and without
// hardware sensors behind a local sample.
#include "app/core/metrics/metrics_source.h"
#include "app/core/text/i18n.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(DataSourceLine, NamesTheSourceAndItsSensors) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* source;
        Names sensors;
        const char* zh;
        const char* en;
    };
    const Case cases[] = {
        {"local",
         {"coretemp", "NVML"},
         "数据源：本地：coretemp、NVML",
         "Data source: Local: coretemp, NVML"},
        {"本地",
         {"thermal_zone:cpu-thermal"},
         "数据源：本地：温度区 cpu-thermal",
         "Data source: Local: thermal zone cpu-thermal"},
        {"local",
         {},
         "数据源：本地：无传感器，温度与风扇为估算值",
         "Data source: Local: no sensors, temperatures and fans estimated"},
        {"mock",
         {"k10temp", "amdgpu"},
         "数据源：模拟：k10temp、amdgpu",
         "Data source: Mock: k10temp, amdgpu"},
        // AIDA64 supplies the whole sample: the sensors of a local one that
        // came before do not belong to it.
        {"AIDA64", {"coretemp"}, "数据源：AIDA64", "Data source: AIDA64"},
        {"aida64", {}, "数据源：AIDA64", "Data source: AIDA64"},
        {"Sensor Box", {"coretemp"}, "数据源：Sensor Box", "Data source: Sensor Box"},
    };
    for (const auto& lang : {"zh_CN", "en_US"}) {
        i18n::set_language(lang);
        for (const auto& c : cases) {
            EXPECT_EQ(data_source_text(c.source, c.sensors).toStdString(),
                      std::string(lang) == "zh_CN" ? c.zh : c.en)
                << c.source;
        }
    }
    i18n::set_language("zh_CN");
}

}  // namespace
}  // namespace lumetra
