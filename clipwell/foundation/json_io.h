#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace clipwell {

using Json = nlohmann::ordered_json;

// The house layout of JSON files: two-space indent, non-ASCII written as is, keys in insertion order and a
// final line feed. Invalid UTF-8 in a text throws rather than producing a file nobody can read back.
std::string dump_json(const Json& value);

// How deep outside JSON may nest. Real answers stay within a dozen levels; the limit keeps a hostile answer
// from exhausting the stack of anything that walks the value recursively (dumping it, for one).
inline constexpr int JSON_NESTING_LIMIT = 256;
inline constexpr const char* JSON_TOO_DEEP_MESSAGE = "JSON 数据嵌套超过 256 层，不可接受。";

// Parses text from outside (site and model answers, extractor records, stored files a user may have edited).
// Nesting deeper than JSON_NESTING_LIMIT raises ClipwellError(JSON_TOO_DEEP_MESSAGE) before the deep part is
// built; malformed text, a number beyond a double's range included, raises nlohmann's parse_error.
Json parse_json_limited(const std::string& text);

// The same limit for a value already in memory (built by a caller rather than parsed here); walks
// iteratively.
void require_json_nesting_within_limit(const Json& value);
// Parsed with the nesting limit: files on disk are outside input too.
Json read_json_file(const std::filesystem::path& path);

}  // namespace clipwell
