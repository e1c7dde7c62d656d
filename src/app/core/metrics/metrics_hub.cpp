#include "app/core/metrics/metrics.h"
#include "app/platform/system_metrics.h"

namespace lumetra {

MetricsHub::MetricsHub()
    : MetricsHub(std::make_unique<Aida64Collector>(), std::make_unique<LocalCollector>()) {}

MetricsHub::MetricsHub(std::unique_ptr<Aida64Collector> aida, std::unique_ptr<LocalCollector> local)
    : _aida(std::move(aida)), _local(std::move(local)) {
    // Utilisation is measured between two readings; this first one gives
    // the first sample its baseline.
    if (auto* facility = _local->facility()) facility->cpu_percent();
}

MetricsHub::~MetricsHub() = default;

SysSnapshot MetricsHub::sample() {
    if (auto snapshot = _aida->sample()) return std::move(*snapshot);
    return _local->sample();
}

std::string MetricsHub::source_label() {
    if (_aida->available()) return "AIDA64";
    return _local->facility() ? "local" : "mock";
}

}  // namespace lumetra
