#pragma once

#include "clipwell/articles/polish.h"

// The text sent back to the model after a refused answer, and the placeholder guard of formatting, for tests.
namespace clipwell::detail {

std::string _polish_retry_message(std::string_view error, int failed_attempt, long long image_count);

// Raises unless the formatted body holds the plan's placeholders: the same descriptions in the same order.
void _require_plan_placeholders(const std::vector<std::string>& planned, std::string_view formatted);

}  // namespace clipwell::detail
