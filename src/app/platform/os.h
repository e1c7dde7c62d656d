#pragma once

#include <filesystem>

// Small facts about the operating system that feature code needs without
// knowing which system it runs on. Plain C++, no Qt.
namespace lumetra::platform {

// Full path of the running executable, links resolved.
std::filesystem::path executable_path();

// The platform's line break for text files that users open ("\r\n" on Windows).
const char* line_break();

}  // namespace lumetra::platform
