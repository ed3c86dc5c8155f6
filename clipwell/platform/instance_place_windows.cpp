#include "clipwell/platform/instance_place.h"

#include <windows.h>
// after windows.h, which it needs
#include <lmcons.h>

#include <system_error>

#include "clipwell/platform/windows_support.h"

namespace clipwell::platform {

// Pipe names are one namespace for the whole machine; QLocalServer's user access option is what keeps other
// users from the pipe, the user's name only keeps two users' instances apart.
std::optional<InstancePlace> instance_place(std::string_view program) {
    wchar_t user[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (!::GetUserNameW(user, &size)) return std::nullopt;
    const std::string name = std::string(program) + "-" + windows::to_utf8(user);
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return InstancePlace{.server_name = name, .lock_file = temporary / (windows::to_wide(name) + L".lock")};
}

}  // namespace clipwell::platform
