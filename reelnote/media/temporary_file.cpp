/*
 * Deletes a file through the error_code form, so that a missing one passes quietly and other
 * failures become an OsError with the path.
 */
#include "reelnote/media/temporary_file.h"

#include <system_error>

#include "reelnote/foundation/system_errors.h"

namespace reelnote {

void _remove_if_present(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) throw OsError(error, "remove", path);
}

}  // namespace reelnote
