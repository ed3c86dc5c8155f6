/*
 * Reads errno, so call it before anything else can change it.
 */
#include "clipwell/platform/os_error.h"

#include <cerrno>

namespace clipwell::platform {

std::error_code last_os_error() noexcept {
    return std::error_code(errno, std::generic_category());
}

}  // namespace clipwell::platform
