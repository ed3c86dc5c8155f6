/*
 * Wraps the current errno as an error code, so it must be called before anything else changes
 * errno.
 */
#include "reelnote/platform/os_error.h"

#include <cerrno>

namespace reelnote::platform {

std::error_code last_os_error() noexcept {
    return std::error_code(errno, std::generic_category());
}

}  // namespace reelnote::platform
