#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "clipwell/foundation/errors.h"
#include "clipwell/platform/os_error.h"

// Errors of the operating system (the platform's) and of child processes, rendered so that their texts carry
// the words the cookie-lock diagnosis looks for.
namespace clipwell {

// The operating system's errors are the platform's own; the core names them here as its own.
using platform::OsError;
using platform::render_os_error;
using platform::throw_last_os_error;

// Why a file could not be read or written, in the user's language: "没有访问权限", "文件系统只读" and the
// like, the system's own text only for rarer causes. Callers put the path before it.
std::string file_error_reason(const std::error_code& code);

// A child process that failed: the program, its exit status (or the signal that ended it) and the end of
// what it wrote to standard error, which is where tools such as the extractor explain themselves.
class ChildProcessError : public std::runtime_error, public ErrorLinks {
  public:
    ChildProcessError(std::string program, int exit_status, std::string stderr_text,
                      bool killed_by_signal = false);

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

}  // namespace clipwell
