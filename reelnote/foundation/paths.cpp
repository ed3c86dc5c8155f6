/*
 * Replaces a leading "~" or "~user" by the home directory and keeps the rest of the path. Without
 * a tilde, or when no home can be found, the path comes back unchanged, which callers can test
 * for.
 */
#include "reelnote/foundation/paths.h"

#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace reelnote {

namespace {

// The size check keeps the root "/" from shrinking to an empty text.
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

}  // namespace

std::filesystem::path expand_user(const std::filesystem::path& path) {
    const std::string text = path_to_utf8(path);
    if (text.empty() || text.front() != '~') return path;
#ifdef _WIN32
    const auto separator = text.find_first_of("/\\");
#else
    const auto separator = text.find('/');
#endif
    // In "~bob/notes" the separator is at 4, so three characters from index 1 give "bob"; a plain
    // "~/notes" gives an empty user.
    const std::string user =
        text.substr(1, separator == std::string::npos ? std::string::npos : separator - 1);
    std::string home;
    if (user.empty()) {
        const char* value = std::getenv("HOME");
#ifdef _WIN32
        if (!value || !*value) value = std::getenv("USERPROFILE");
#endif
        if (value && *value) home = value;
    }
#ifndef _WIN32
    // Without HOME, and for another user, the account database knows the home directory.
    if (home.empty()) {
        const passwd* entry = user.empty() ? ::getpwuid(::getuid()) : ::getpwnam(user.c_str());
        if (entry && entry->pw_dir) home = entry->pw_dir;
    }
#endif
    if (home.empty()) return path;
    // The rest still begins with its separator, so "/home/bob/" must lose its own first.
    return path_from_utf8(without_trailing_separators(home) +
                          (separator == std::string::npos ? "" : text.substr(separator)));
}

}  // namespace reelnote
