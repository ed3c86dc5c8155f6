/*
 * Turns a model's answer into JSON and offers the small checks its texts need. Parsing first
 * removes a Markdown code fence around the answer, then reports any failure as a ClipwellError.
 * The remaining functions look up a field or test a text for unwanted characters.
 */
#include "clipwell/articles/answer_json.h"
#include "clipwell/articles/answer_json_internal.h"

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

using detail::_strip_json_fence;

namespace {

constexpr std::string_view FENCE = "```";

}  // namespace

// A missing key gives a reference to one shared null value, so callers can test the type without a
// separate lookup.
const Json& answer_field(const Json& object, const char* key) {
    static const Json missing;
    const auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

std::string detail::_strip_json_fence(std::string_view content) {
    static const Regex opening("^```(?:json)?\\s*", Regex::IGNORE_CASE);
    static const Regex closing("\\s*```\\z");
    std::string text = strip(content);
    if (!text.starts_with(FENCE) || !text.ends_with(FENCE)) return text;
    // The text is known to start with the fence, so this search always matches.
    text.erase(0, opening.search(text)->end());
    // For a lone "```" the opening took everything, and no closing fence is left to find.
    if (const auto match = closing.search(text)) text.erase(match->start());
    return text;
}

bool has_line_break(std::string_view text) {
    for (const char32_t c : to_u32(text)) {
        if ((c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029) {
            return true;
        }
    }
    return false;
}

bool has_control_character(std::string_view text) {
    for (const char32_t c : to_u32(text)) {
        // Covers every character has_line_break finds, and also tab.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    }
    return false;
}

bool has_comment_marker(std::string_view text) {
    return text.find("<!--") != std::string_view::npos || text.find("-->") != std::string_view::npos;
}

Json parse_answer_json(std::string_view content, std::string_view failure_prefix) {
    try {
        return parse_json_limited(_strip_json_fence(content));
    } catch (const std::exception& error) {
        // The JSON reader quotes the bytes it read last, which may end inside a character; such a text could
        // not be sent back to the model in a JSON request.
        throw ClipwellError(std::string(failure_prefix) + valid_utf8(error.what()), std::current_exception());
    }
}

}  // namespace clipwell
