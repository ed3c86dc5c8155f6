/*
 * Converts JSON to and from text and files; both writers share one dump, so a value gets the same
 * bytes either way, and malformed input surfaces as the parse exception of nlohmann::json.
 */
#include "reelnote/foundation/json_io.h"

#include "reelnote/foundation/atomic_file.h"

namespace reelnote {

std::string dump_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

Json parse_json(const std::string& text) { return Json::parse(text); }

Json read_json_file(const std::filesystem::path& path) { return parse_json(read_text_file(path)); }

void write_json_file_atomic(const std::filesystem::path& path, const Json& value) {
    atomic_write_file(path, dump_json(value));
}

void write_json_file(const std::filesystem::path& path, const Json& value) { write_text_file(path, dump_json(value)); }

}  // namespace reelnote
