#pragma once

#include <string>
#include <string_view>

#include "reelnote/foundation/json_io.h"

// Reading the JSON a chat model answers with: models like to wrap it in a Markdown code fence, and whatever
// they send is outside input, parsed with a nesting limit.
namespace reelnote {

// Trims the answer; only when it both begins and ends with "```" removes the opening fence (with a "json" in
// any letter case and the white space after it) and the closing fence (with the white space before it).
std::string _strip_json_fence(std::string_view content);

// The fence-stripped answer parsed as JSON. A fault raises ReelnoteError(`failure_prefix` + the JSON reader's
// own description of it).
Json parse_answer_json(std::string_view content, std::string_view failure_prefix);

// The member `key` of an object, or null when it has none.
const Json& answer_field(const Json& object, const char* key);

}  // namespace reelnote
