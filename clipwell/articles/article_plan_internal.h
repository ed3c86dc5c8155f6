#pragma once

#include "clipwell/articles/article_plan.h"

namespace clipwell {

// The user message of the plan request.
std::string _article_prompt(std::string_view transcript, std::string_view video_title, long long image_count,
                            const std::optional<std::string>& category = std::nullopt);

}  // namespace clipwell
