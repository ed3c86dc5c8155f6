#pragma once

#include <filesystem>

#include "reelnote/foundation/temporary_file.h"

namespace reelnote {

// Deletes `path` if it exists; a file that is not there is no error, any other refusal throws OsError.
void _remove_if_present(const std::filesystem::path& path);

}  // namespace reelnote
