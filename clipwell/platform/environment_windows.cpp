#include "clipwell/platform/environment.h"

#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "clipwell/platform/windows_support.h"

namespace clipwell::platform {

using windows::to_utf8;
using windows::to_wide;

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = to_wide(name);
    // The system's block, which children inherit and which the setter below keeps in step with the C
    // runtime's. A variable set to nothing reads as 0 characters with no error; a missing one as
    // ERROR_ENVVAR_NOT_FOUND.
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value;
    // The value may grow between the two calls: ask again with the size the second call reports.
    for (;;) {
        value.assign(size, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < size) {
            value.resize(length);
            return to_utf8(value);
        }
        size = length;
    }
}

void set_environment_variable(const std::string& name, const std::string& value) {
    const std::wstring wide_name = to_wide(name);
    const std::wstring wide_value = to_wide(value);
    // _wputenv_s sets the C runtime's copy (which getenv in libraries reads) and the system's block. An empty
    // value would remove the variable there, so the system's block is given the empty value afterwards.
    if (const errno_t error = ::_wputenv_s(wide_name.c_str(), wide_value.c_str()); error != 0) {
        throw std::system_error(error, std::generic_category(), "_wputenv_s " + name);
    }
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) {
        windows::throw_error(::GetLastError(), "SetEnvironmentVariableW " + name);
    }
}

}  // namespace clipwell::platform
