#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/articles/article.h"
#include "clipwell/foundation/json_io.h"

// The article plan: the first chat request of article generation. The model answers with a title, a summary,
// tags, a category and verbatim anchors for the illustrations; the program builds the body from the
// transcript itself, inserting one image placeholder right after each anchor.
namespace clipwell {

inline constexpr const char* ARTICLE_SYSTEM_PROMPT =
    "你是严格的中文转写排版助手，只能补充标点和分段，绝不改写正文。";

// The model's answer read as a plan over `transcript`: the body is the trimmed transcript with a placeholder
// after each anchor. Every fault raises a ClipwellError that is sent back to the model.
Article parse_article_plan(std::string_view content, std::string_view transcript, long long image_count);

// Reads a stored draft (article.draft.json) back.
Article parse_article_json(std::string_view content);

}  // namespace clipwell
