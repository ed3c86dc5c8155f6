#include "clipwell/foundation/json_io.h"

#include <utility>
#include <vector>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"

namespace clipwell {

std::string dump_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

Json parse_json_limited(const std::string& text) {
    // The depth handed to the callback counts the containers already open around the one starting now.
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= JSON_NESTING_LIMIT) {
            throw ClipwellError(JSON_TOO_DEEP_MESSAGE);
        }
        return true;
    };
    try {
        return Json::parse(text, limit);
    } catch (const Json::out_of_range& overflow) {
        // A number beyond the range of a double: to every caller just another malformed answer.
        throw Json::parse_error::create(overflow.id, 0, overflow.what(), nullptr);
    }
}

void require_json_nesting_within_limit(const Json& value) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth > JSON_NESTING_LIMIT) throw ClipwellError(JSON_TOO_DEEP_MESSAGE);
        for (const Json& child : *current) pending.emplace_back(&child, depth + 1);
    }
}

Json read_json_file(const std::filesystem::path& path) {
    return parse_json_limited(read_text_file(path));
}

}  // namespace clipwell
