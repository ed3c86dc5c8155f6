/*
 * Creates a uniquely named directory that only the current account can enter, and deletes it with
 * its contents when the owning object goes away.
 */
#include "reelnote/foundation/private_temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/system_errors.h"

namespace reelnote {

std::filesystem::path make_private_temp_dir(std::string_view prefix) {
    std::string pattern =
        path_to_utf8(std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX"));
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw_last_os_error("mkdtemp", path_from_utf8(pattern));
    return path_from_utf8(pattern);
}

PrivateTempDir::~PrivateTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace reelnote
