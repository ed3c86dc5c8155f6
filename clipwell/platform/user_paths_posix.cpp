/*
 * Works out per-user folders from environment variables, falling back to the home directory and,
 * for that, to the account database. The settings, browser and data lookups build on
 * home_directory, and browser_profile_roots also on user_config_directory. The paths are only put
 * together; nothing here checks or creates them on disk.
 */
#include "clipwell/platform/user_paths.h"

#include <pwd.h>
#include <unistd.h>

#include "clipwell/platform/environment.h"

namespace clipwell::platform {

// HOME describes the current user, so it is not consulted when a user is named.
std::optional<std::filesystem::path> home_directory(const std::string& user) {
    if (user.empty()) {
        const std::string value = environment_variable("HOME").value_or("");
        if (!value.empty()) return std::filesystem::path(value);
    }
    // Without HOME, and for another user, the account database knows the home directory.
    const passwd* entry = user.empty() ? ::getpwuid(::getuid()) : ::getpwnam(user.c_str());
    // The entry lives in storage that a later account lookup may overwrite, so the path is copied
    // out at once.
    if (entry && entry->pw_dir && *entry->pw_dir) return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_directory() {
    const std::string setting = environment_variable("XDG_CONFIG_HOME").value_or("");
    if (!setting.empty()) return std::filesystem::path(setting);
    const std::optional<std::filesystem::path> home = home_directory();
    if (!home) return std::nullopt;
    return *home / ".config";
}

std::vector<std::filesystem::path> browser_profile_roots(const std::string& browser) {
    const std::optional<std::filesystem::path> home = home_directory();
    const std::optional<std::filesystem::path> user_config = user_config_directory();
    // Both folders are required up front, so without a known home even chrome gives an empty list,
    // although XDG_CONFIG_HOME may be set.
    if (!home || !user_config) return {};
    const std::filesystem::path& config = *user_config;
    if (browser == "chrome") return {config / "google-chrome"};
    if (browser == "edge") return {config / "microsoft-edge"};
    if (browser == "brave") return {config / "BraveSoftware" / "Brave-Browser"};
    // Ubuntu ships Firefox as a snap, others as a flatpak; each keeps its profiles in its own box.
    if (browser == "firefox") {
        return {*home / ".mozilla" / "firefox",
                *home / "snap" / "firefox" / "common" / ".mozilla" / "firefox",
                *home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox"};
    }
    // An unknown browser name gives an empty list, not an error.
    return {};
}

std::optional<std::filesystem::path> program_user_data_directory() {
    const std::string data_setting = environment_variable("XDG_DATA_HOME").value_or("");
    // The base directory specification ignores a relative setting.
    if (!data_setting.empty() && data_setting.front() == '/')
        return std::filesystem::path(data_setting) / "Clipwell";
    // Also reached with a relative setting: XDG_DATA_HOME=data leads to ~/.local/share/Clipwell.
    const std::optional<std::filesystem::path> home = home_directory();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "Clipwell";
}

}  // namespace clipwell::platform
