/*
 * Creates private directories through the platform layer and removes them in a destructor that
 * ignores failures, since throwing there would terminate the program.
 */
#include "clipwell/foundation/private_temp_dir.h"

#include <system_error>

#include "clipwell/platform/files.h"

namespace clipwell {

std::filesystem::path make_private_temp_dir(std::string_view prefix) {
    return platform::make_private_temp_dir(prefix);
}

PrivateTempDir::~PrivateTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace clipwell
