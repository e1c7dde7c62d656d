#pragma once

#include <string>

// The current user's "Run" registry key, which starts programs at logon.
// Only Windows has one; elsewhere `run_key_supported()` is false and the
// other calls do nothing.
namespace lumetra::platform {

inline constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool run_key_supported();

// Writes `name` as REG_SZ with `data` (UTF-8), replacing any value of that
// name whatever its type. Throws std::system_error when the key cannot be
// opened or the value cannot be written.
void run_key_set(const std::string& name, const std::string& data);

// Deletes `name`; a value that does not exist is not an error. Throws
// std::system_error on any other failure.
void run_key_delete(const std::string& name);

// True when the value exists, whatever its type or data; every error reads false.
bool run_key_exists(const std::string& name);

// The value's text when it exists as REG_SZ, else an empty string.
std::string run_key_get(const std::string& name);

}  // namespace lumetra::platform
