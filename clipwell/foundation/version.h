#pragma once

#include <string>

#include "clipwell/foundation/version_number.h"

namespace clipwell {

// The window's title and the application's name, e.g. "Clipwell_v1.0.2".
inline constexpr const char* APPLICATION_TITLE = "Clipwell_v" CLIPWELL_VERSION;

// The program's own version, e.g. "1.0.2".
inline std::string program_version() {
    return CLIPWELL_VERSION;
}

}  // namespace clipwell
