#pragma once

#include "reelnote/articles/polish.h"

// The text sent back to the model after a refused answer, for tests of the wording.
namespace reelnote::detail {

std::string _polish_retry_message(std::string_view error, int failed_attempt, long long image_count);

}  // namespace reelnote::detail
