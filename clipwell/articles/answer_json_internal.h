#pragma once

#include "clipwell/articles/answer_json.h"

// The unwrapping of a fenced answer, for tests of single answers.
namespace clipwell::detail {

// Trims the answer; only when it both begins and ends with "```" removes the opening fence (with a "json" in
// any letter case and the white space after it) and the closing fence (with the white space before it).
std::string _strip_json_fence(std::string_view content);

}  // namespace clipwell::detail
