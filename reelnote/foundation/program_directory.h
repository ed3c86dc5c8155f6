#pragma once

#include <filesystem>

namespace reelnote {

// The directory that holds the running program's executable (links resolved), or the current directory when
// the system cannot tell.
std::filesystem::path program_directory();

}  // namespace reelnote
