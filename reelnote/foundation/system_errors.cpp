#include "reelnote/foundation/system_errors.h"

#include "reelnote/foundation/paths.h"
#include "reelnote/platform/os_error.h"

namespace reelnote {

namespace {

std::string with_operation(const std::string& rendered, const std::string& operation,
                           const std::optional<std::filesystem::path>& path) {
    std::string text = operation.empty() ? rendered : operation + ": " + rendered;
    if (path) text += ": '" + path_to_utf8(*path) + "'";
    return text;
}

// Keep only the tail: what a tool says last is what explains its failure.
std::string tail(const std::string& text, std::size_t limit = 4000) {
    return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

}  // namespace

std::string render_os_error(std::error_code code) {
#ifdef _WIN32
    if (code.category() == std::system_category()) {
        return "[WinError " + std::to_string(code.value()) + "] " + code.message();
    }
#endif
    return "[Errno " + std::to_string(code.value()) + "] " + code.message();
}

OsError::OsError(std::error_code code, const std::string& operation,
                 const std::optional<std::filesystem::path>& path)
    : std::runtime_error(with_operation(render_os_error(code), operation, path)), code_(code) {}

void throw_last_os_error(const std::string& operation, const std::optional<std::filesystem::path>& path) {
    throw OsError(platform::last_os_error(), operation, path);
}

ChildProcessError::ChildProcessError(std::string program, int exit_status, std::string stderr_text,
                                     bool killed_by_signal)
    : std::runtime_error([&] {
          std::string text = program + (killed_by_signal ? " was ended by signal " : " exited with status ") +
                             std::to_string(exit_status);
          if (!stderr_text.empty()) text += ": " + tail(stderr_text);
          return text;
      }()),
      program_(std::move(program)),
      exit_status_(exit_status),
      stderr_text_(std::move(stderr_text)),
      killed_by_signal_(killed_by_signal) {}

}  // namespace reelnote
