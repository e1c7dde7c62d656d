#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files and folders that users name: opening them without being stalled by
// whatever was put in a photo's place, and telling whether two folder names
// mean the same folder. Plain C++, no Qt.
namespace lumetra::platform {

// Opens `path` (links followed) for reading when it is a regular file, never
// waiting: a FIFO, a device or a folder in its place is refused at once. The
// result is a C runtime file descriptor, which the caller closes (a QFile
// opened on it with AutoCloseHandle does); -1 on failure, with the reason in
// `reason`.
int open_regular_file(const std::filesystem::path& path, std::string& reason);

// Whether two folder paths, as the user or the settings give them, name the
// same folder by the system's rules for names: letter case and separator
// style do not matter on Windows; on Linux names differing in any character
// are different folders.
bool same_folder_name(std::u16string_view a, std::u16string_view b);

}  // namespace lumetra::platform
