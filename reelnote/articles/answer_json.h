#pragma once

#include <string>
#include <string_view>

#include "reelnote/foundation/json_io.h"

// Reading the JSON a chat model answers with: models like to wrap it in a Markdown code fence, and whatever
// they send is outside input, parsed with a nesting limit.
namespace reelnote {

// The fence-stripped answer parsed as JSON. A fault raises ReelnoteError(`failure_prefix` + the JSON reader's
// own description of it).
Json parse_answer_json(std::string_view content, std::string_view failure_prefix);

// The member `key` of an object, or null when it has none.
const Json& answer_field(const Json& object, const char* key);

}  // namespace reelnote
