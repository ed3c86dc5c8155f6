/*
 * Turns a chat model's answer into JSON: the outer Markdown fence is stripped, the rest parsed
 * under a nesting limit, and a failure in either step rethrown as ReelnoteError with the caller's
 * prefix and the original error as cause.
 */
#include "reelnote/articles/answer_json.h"

#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/regex.h"
#include "reelnote/foundation/text.h"

namespace reelnote {

namespace {

constexpr std::string_view FENCE = "```";
constexpr int ANSWER_NESTING_LIMIT = 256;

}  // namespace

// Real answers nest a few levels deep; a deeper one is refused before the deep part is built.
Json parse_outside_json(const std::string& text) {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
        // `depth` counts the containers around the one that starts here.
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The outermost container has depth 0, so 256 nested containers pass and the 257th throws.
        if (opens && depth >= ANSWER_NESTING_LIMIT) {
            throw std::runtime_error("JSON nesting deeper than " + std::to_string(ANSWER_NESTING_LIMIT) + " levels");
        }
        return true;
    });
}

// The result refers into `object` or to one shared null, so `object` must outlive it. A value that
// is not an object also yields null, because find then returns end().
const Json& answer_field(const Json& object, const char* key) {
    static const Json missing;
    const auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

std::string _strip_json_fence(std::string_view content) {
    static const Regex opening("^```(?:json)?\\s*", Regex::IGNORE_CASE);
    static const Regex closing("\\s*```\\z");
    std::string text = strip(content);
    // Both fences are required; backticks at one end alone leave the text as it is.
    if (!text.starts_with(FENCE) || !text.ends_with(FENCE)) return text;
    text.erase(0, opening.search(text)->end());
    // An answer of just "```" is used up by the opening match, so there may be no closing fence
    // left to find.
    if (const auto match = closing.search(text)) text.erase(match->start());
    return text;
}

Json parse_answer_json(std::string_view content, std::string_view failure_prefix) {
    try {
        return parse_outside_json(_strip_json_fence(content));
    } catch (const std::exception& error) {
        throw ReelnoteError(std::string(failure_prefix) + error.what(), std::current_exception());
    }
}

}  // namespace reelnote
