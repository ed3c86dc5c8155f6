#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace clipwell {

// Assignments of a .env file in the common conventions: NAME=value per line, an optional "export " prefix,
// "#" comments (whole lines, or after blank space following an unquoted value), single quotes taken
// literally, double quotes with \n \t \" \\ escapes, and ${NAME} references in unquoted and double-quoted
// values resolved against the environment and the file's earlier assignments. Lines without "=" are skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text);

// Adds the assignments of `path` to the process environment, leaving every variable that is already defined
// as it is. A missing file is no error.
void load_dotenv(const std::filesystem::path& path);

}  // namespace clipwell
