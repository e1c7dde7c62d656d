#pragma once

#include <QString>

#include <string>
#include <vector>

namespace lumetra {

// The window's data-source line in the current language: where the figures
// come from, with the hardware sensors behind a local sample ("Data source:
// Local: coretemp, NVML"), or that there are none and the temperatures are
// estimates. `source` is a record's `source` or the hub's label ("aida64",
// "AIDA64", "local", "mock"); `sensors` the hub's sensor names.
QString data_source_text(const std::string& source, const std::vector<std::string>& sensors);

}  // namespace lumetra
