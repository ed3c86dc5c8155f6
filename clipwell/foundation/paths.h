#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "clipwell/platform/path_text.h"

namespace clipwell {

// Paths cross every boundary as UTF-8 text (the platform's own conversion).
using platform::path_from_utf8;
using platform::path_to_utf8;

// A leading "~" or "~user" replaced by that user's home directory; a user the system does not know leaves the
// path as written.
std::filesystem::path expand_user(const std::filesystem::path& path);

}  // namespace clipwell
