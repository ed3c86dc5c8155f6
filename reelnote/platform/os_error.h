#pragma once

#include <system_error>

// The error the operating system reported for the call that just failed: errno on POSIX (generic category),
// GetLastError() on Windows (system category, so it renders as "[WinError N]").
namespace reelnote::platform {

std::error_code last_os_error() noexcept;

}  // namespace reelnote::platform
