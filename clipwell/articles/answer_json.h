#pragma once

#include <string>
#include <string_view>

#include "clipwell/foundation/json_io.h"

// Reading the JSON a chat model answers with: models like to wrap it in a Markdown code fence, and whatever
// they send is outside input, parsed with a nesting limit.
namespace clipwell {

// The fence-stripped answer parsed as JSON. A fault raises ClipwellError(`failure_prefix` + the JSON reader's
// own description of it).
Json parse_answer_json(std::string_view content, std::string_view failure_prefix);

// The member `key` of an object, or null when it has none.
const Json& answer_field(const Json& object, const char* key);

// Plan texts that become a line of Markdown (titles, headings, image descriptions) must stay one line without
// structure. Line breaks are the ones of any reader: LF, CR, VT, FF, U+001C-U+001E, U+0085, U+2028, U+2029.
bool has_line_break(std::string_view text);
// Unicode control characters (Cc), and the line and paragraph separators.
bool has_control_character(std::string_view text);
// "<!--" or "-->": the marks that begin and end an image placeholder.
bool has_comment_marker(std::string_view text);

}  // namespace clipwell
