#pragma once

#include "app/platform/sensors.h"

#include <filesystem>
#include <memory>

// Linux's hardware monitors as the kernel shows them under sysfs, read
// straight from their files: no helper process, no library, a few
// microseconds a value. Private to the platform layer's Linux files and
// its tests.
namespace lumetra::platform {

// "/sys", or the folder that LUMETRA_SYSFS_ROOT names (a copy of another
// machine's tree, for tests and for debugging that machine).
std::filesystem::path sysfs_root();

// The processor's temperature and its fan under `root`; nullptr when
// neither is there.
std::unique_ptr<SensorSource> probe_sysfs_processor(const std::filesystem::path& root);

// The first AMD card's figures, else an Intel card's clock, under `root`;
// nullptr without either.
std::unique_ptr<SensorSource> probe_sysfs_card(const std::filesystem::path& root);

}  // namespace lumetra::platform
