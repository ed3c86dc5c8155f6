#pragma once

#include <string>

namespace reelnote {

inline constexpr const char* APPLICATION_TITLE = "Clipwell_v1.0.2";

// The program's own version, e.g. "1.0.2" (the project's version in CMakeLists.txt).
std::string program_version();

// Version text of the linked speech engine, e.g. "1.9.1".
std::string speech_engine_version();

}  // namespace reelnote
