#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace reelnote {

using Json = nlohmann::ordered_json;

// The house layout of JSON files: two-space indent, non-ASCII written as is, keys in insertion order and a
// final line feed. Invalid UTF-8 in a text throws rather than producing a file nobody can read back.
std::string dump_json(const Json& value);

Json parse_json(const std::string& text);
Json read_json_file(const std::filesystem::path& path);
// Whole-file atomic replace (for files rewritten after every change of state).
void write_json_file_atomic(const std::filesystem::path& path, const Json& value);
// One plain write (for files written once per stage).
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace reelnote
