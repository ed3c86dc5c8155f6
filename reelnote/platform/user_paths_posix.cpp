#include "reelnote/platform/user_paths.h"

#include <pwd.h>
#include <unistd.h>

#include "reelnote/platform/environment.h"

namespace reelnote::platform {

std::optional<std::filesystem::path> home_directory(const std::string& user) {
    if (user.empty()) {
        const std::string value = environment_variable("HOME").value_or("");
        if (!value.empty()) return std::filesystem::path(value);
    }
    // Without HOME, and for another user, the account database knows the home directory.
    const passwd* entry = user.empty() ? ::getpwuid(::getuid()) : ::getpwnam(user.c_str());
    if (entry && entry->pw_dir && *entry->pw_dir) return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

}  // namespace reelnote::platform
