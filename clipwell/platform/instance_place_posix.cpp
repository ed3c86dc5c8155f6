#include "clipwell/platform/instance_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "clipwell/platform/environment.h"

namespace clipwell::platform {

namespace fs = std::filesystem;

namespace {

// A real folder (not a link to one) of this user's that nobody else may enter.
bool private_folder(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// `folder` made for this user alone. One that is already there is taken only when it is this user's own
// folder; its mode is then narrowed, as another program of the user's may have widened it.
bool make_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

std::optional<InstancePlace> instance_place(std::string_view program) {
    const std::string name = std::string(program) + "-" + std::to_string(::geteuid());
    fs::path folder = environment_variable("XDG_RUNTIME_DIR").value_or("");
    if (folder.empty() || !folder.is_absolute() || !private_folder(folder)) {
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error) return std::nullopt;
        folder = temporary / name;
        if (!make_private_folder(folder)) return std::nullopt;
    }
    return InstancePlace{.server_name = (folder / (name + ".socket")).string(),
                         .lock_file = folder / (name + ".lock")};
}

}  // namespace clipwell::platform
