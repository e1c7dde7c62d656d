/*
 * Fixed strings that identify the program; being inline constants, they can be included in several
 * source files without clashing definitions.
 */
#pragma once

namespace lumetra {

inline constexpr const char* APP_NAME = "Lumetra";
inline constexpr const char* APP_TITLE = "Lumetra";
inline constexpr const char* APP_VERSION = "0.1.0";
inline constexpr const char* RUN_VALUE_NAME = "Lumetra";
inline constexpr const char* PROJECT_URL = "https://lumetra.app";
inline constexpr const char* SOURCE_URL = "https://github.com/lumetra/lumetra";

}  // namespace lumetra
