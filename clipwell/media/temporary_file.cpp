/*
 * Deletes a path through the error_code overload, so that a missing file passes and other failures
 * become OsError.
 */
#include "clipwell/media/temporary_file_internal.h"

#include <system_error>

#include "clipwell/foundation/system_errors.h"

namespace clipwell {

void _remove_if_present(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) throw OsError(error, "remove", path);
}

}  // namespace clipwell
