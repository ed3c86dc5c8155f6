#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

// Errors of the operating system, rendered in one place so that their texts carry the words the cookie-lock
// diagnosis looks for: a Windows sharing violation always reads "[WinError 32] ... being used by another
// process", a POSIX error "[Errno N] ...", both followed by the path involved.
namespace clipwell::platform {

// Nested in the error being handled when it was raised, so that an error chain walks on through it.
class OsError : public std::runtime_error, public std::nested_exception {
  public:
    OsError(std::error_code code, const std::string& operation,
            const std::optional<std::filesystem::path>& path = {});

    const std::error_code& code() const noexcept { return code_; }

  private:
    std::error_code code_;
};

// The error the operating system reported for the call that just failed: errno on POSIX (generic category),
// GetLastError() on Windows (system category, so it renders as "[WinError N]").
std::error_code last_os_error() noexcept;

// The text of an OS error code; on Windows the code is shown as "[WinError N]", elsewhere as "[Errno N]".
std::string render_os_error(std::error_code code);

// Throws OsError for the current errno (POSIX) or GetLastError() (Windows).
[[noreturn]] void throw_last_os_error(const std::string& operation,
                                      const std::optional<std::filesystem::path>& path = {});

}  // namespace clipwell::platform
