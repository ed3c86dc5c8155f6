#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "reelnote/foundation/errors.h"

// Errors of the operating system and of child processes, rendered in one place so that their texts carry the
// words the cookie-lock diagnosis looks for: a Windows sharing violation always reads "[WinError 32] ... being
// used by another process", a POSIX error "[Errno N] ...", both followed by the path involved.
namespace reelnote {

class OsError : public std::runtime_error, public ErrorLinks {
public:
    OsError(std::error_code code, const std::string& operation, const std::optional<std::filesystem::path>& path = {});
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// The text of an OS error code; on Windows the code is shown as "[WinError N]", elsewhere as "[Errno N]".
std::string render_os_error(std::error_code code);

// Throws OsError for the current errno (POSIX) or GetLastError() (Windows).
[[noreturn]] void throw_last_os_error(const std::string& operation,
                                      const std::optional<std::filesystem::path>& path = {});

// A child process that failed: the program, its exit status (or the signal that ended it) and the end of
// what it wrote to standard error, which is where tools such as the extractor explain themselves.
class ChildProcessError : public std::runtime_error, public ErrorLinks {
public:
    ChildProcessError(std::string program, int exit_status, std::string stderr_text, bool killed_by_signal = false);

    const std::string& program() const noexcept { return program_; }
    int exit_status() const noexcept { return exit_status_; }
    bool killed_by_signal() const noexcept { return killed_by_signal_; }
    const std::string& stderr_text() const noexcept { return stderr_text_; }

private:
    std::string program_;
    int exit_status_;
    std::string stderr_text_;
    bool killed_by_signal_;
};

}  // namespace reelnote
