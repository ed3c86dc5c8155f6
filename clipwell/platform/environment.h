#pragma once

#include <optional>
#include <string>

// The process environment, as UTF-8 text (on Windows the UTF-16 environment, never the ANSI code page's
// copy).
namespace clipwell::platform {

// The value of `name`: absent when the variable is not set, empty when it is set to nothing.
std::optional<std::string> environment_variable(const std::string& name);

// A setting read from the environment: its value, or `fallback` when the variable is unset or empty (an empty
// setting means "not configured").
inline std::string environment_setting(const std::string& name, const std::string& fallback = {}) {
    std::string value = environment_variable(name).value_or("");
    return value.empty() ? fallback : value;
}

// Sets `name` to `value` (empty included) for this process, the C runtime's getenv included, and for the
// child processes it starts from now on.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace clipwell::platform
