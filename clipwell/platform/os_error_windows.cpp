/*
 * Wraps GetLastError(), so call it right after the failed call.
 */
#include "clipwell/platform/os_error.h"

#include <windows.h>

namespace clipwell::platform {

std::error_code last_os_error() noexcept {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace clipwell::platform
