/*
 * Reads and sets variables directly through getenv and setenv; the value is copied out at once,
 * because a later setenv may invalidate the pointer that getenv returned.
 */
#include "clipwell/platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace clipwell::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

void set_environment_variable(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "setenv " + name);
    }
}

}  // namespace clipwell::platform
