// What one metrics sample costs the stream worker on every frame.
// bench/compare_psutil.py times the same readings through psutil under the
// name metrics_sample/local, so that name is part of the interface.
#include "app/core/metrics/metrics.h"
#include "app/platform/aida64_block.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A block as AIDA64 writes it: one element per sensor, id, label and value
// as child elements, in its usual groups.
std::string aida64_block(int items) {
    struct Kind {
        const char* element;
        const char* id;
        const char* label;
        const char* value;
    };
    const Kind kinds[] = {
        {"sys", "SCPUUTI", "CPU Utilization", "23"},
        {"sys", "SCPUCLK", "CPU Clock", "4389"},
        {"sys", "SMEMUTI", "Memory Utilization", "41"},
        {"sys", "SUSEDMEM", "Used Memory", "13208"},
        {"sys", "SGPU1UTI", "GPU Utilization", "64"},
        {"sys", "SGPU1CLK", "GPU Clock", "2610"},
        {"sys", "SNIC1DLRATE", "NIC1 Download Rate", "1,480.3"},
        {"sys", "SNIC1ULRATE", "NIC1 Upload Rate", "96.1"},
        {"sys", "SDSK1UTI", "Disk 1 (C:)", "61 %"},
        {"temp", "TCPU", "CPU", "58"},
        {"temp", "TMOBO", "Motherboard", "36"},
        {"temp", "TGPU1", "GPU", "67"},
        {"fan", "FCPU", "CPU", "1242"},
        {"fan", "FGPU1", "GPU", "44"},
        {"volt", "VCPU", "CPU Core", "1.248"},
        {"pwr", "PCPUPKG", "CPU Package", "88.40"},
    };
    std::string text;
    for (int i = 0; i < items; ++i) {
        const Kind& k = kinds[i % std::size(kinds)];
        const std::string suffix = i < int(std::size(kinds)) ? "" : std::to_string(i);
        text += std::string("<") + k.element + "><id>" + k.id + suffix + "</id><label>" + k.label +
                "</label><value>" + k.value + "</value></" + k.element + ">";
    }
    return text;
}

// The bytes a read of the block returns: the text, then zeros to the view's end.
std::string view_of(const std::string& text) {
    std::string bytes = text;
    bytes.resize(lumetra::AIDA64_VIEW_BYTES, '\0');
    return bytes;
}

void metrics_sample_local(benchmark::State& state) {
    std::unique_ptr<lumetra::LocalCollector> collector;
    {
        // nvidia-smi is absent whatever this machine has: the probe finds
        // nothing on an empty PATH.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", "", 1);
        collector =
            std::make_unique<lumetra::LocalCollector>(lumetra::platform::make_system_metrics());
        setenv("PATH", path.c_str(), 1);
    }
    if (!collector->facility()) {
        state.SkipWithError("this system offers no metrics facility");
        return;
    }
    collector->facility()->cpu_percent();
    for (auto _ : state) {
        lumetra::SysSnapshot s = collector->sample();
        benchmark::DoNotOptimize(s);
    }
}

void aida64_parse(benchmark::State& state, std::string text) {
    const lumetra::Aida64Collector collector("LumetraBench.unused");
    const std::string bytes = view_of(text);
    for (auto _ : state) {
        const auto decoded = lumetra::Aida64Collector::_decode(bytes);
        lumetra::SysSnapshot s = collector._parse(*decoded);
        benchmark::DoNotOptimize(s);
    }
}

void aida64_sample(benchmark::State& state) {
    const std::string name = "LumetraBench." + std::to_string(::getpid());
    lumetra::platform::SharedBlockPublisher block(name, aida64_block(60),
                                                  lumetra::AIDA64_VIEW_BYTES);
    lumetra::Aida64Collector collector(name);
    for (auto _ : state) {
        auto s = collector.sample();
        benchmark::DoNotOptimize(s);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("metrics_sample/local", metrics_sample_local)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("aida64_parse/60_items", aida64_parse, aida64_block(60))
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    // One unescaped "&" sends the same block down the loose reading.
    benchmark::RegisterBenchmark("aida64_parse_loose/60_items", aida64_parse,
                                 aida64_block(60) + "&")
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("aida64_sample/60_items", aida64_sample)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
