#pragma once

#include <filesystem>

namespace clipwell {

// Deletes `path` if it exists; a file that is not there is no error, any other refusal throws OsError.
void _remove_if_present(const std::filesystem::path& path);

}  // namespace clipwell
