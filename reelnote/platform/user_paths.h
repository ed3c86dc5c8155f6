#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace reelnote::platform {

// The home folder of `user`, or of the current user when `user` is empty: HOME (Windows: USERPROFILE), else the
// account database. Absent when the system does not know one.
std::optional<std::filesystem::path> home_directory(const std::string& user = {});

}  // namespace reelnote::platform
