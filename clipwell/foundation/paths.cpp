/*
 * Expands a leading tilde by way of UTF-8 text: the user name after it is looked up with the
 * platform, and the rest of the path is joined to the home directory found.
 */
#include "clipwell/foundation/paths.h"

#include <optional>

#include "clipwell/platform/user_paths.h"

namespace clipwell {

namespace {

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
    // In "~ann/x" the separator stands at 4, so the name is the 3 characters after the tilde; a
    // bare "~" gives an empty name.
    const std::string user =
        text.substr(1, separator == std::string::npos ? std::string::npos : separator - 1);
    const std::optional<std::filesystem::path> home = platform::home_directory(user);
    if (!home) return path;
    return path_from_utf8(without_trailing_separators(path_to_utf8(*home)) +
                          (separator == std::string::npos ? "" : text.substr(separator)));
}

}  // namespace clipwell
