/*
 * Builds the message of an OsError from the operation, the rendered code and the path.
 */
#include "clipwell/platform/os_error.h"

#include "clipwell/platform/path_text.h"

namespace clipwell::platform {

namespace {

// An empty operation or absent path is left out. With both: "open: [Errno 2] No such file or
// directory: 'a.txt'".
std::string with_operation(const std::string& rendered, const std::string& operation,
                           const std::optional<std::filesystem::path>& path) {
    std::string text = operation.empty() ? rendered : operation + ": " + rendered;
    if (path) text += ": '" + path_to_utf8(*path) + "'";
    return text;
}

}  // namespace

std::string render_os_error(std::error_code code) {
#ifdef _WIN32
    // Codes of the generic category, such as those made from std::errc, read "[Errno N]" on
    // Windows too.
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
    throw OsError(last_os_error(), operation, path);
}

}  // namespace clipwell::platform
