#pragma once

#include "clipwell/articles/polish.h"

// The text sent back to the model after a refused answer, and the placeholder guard of formatting, for tests.
namespace clipwell::detail {

std::string _polish_retry_message(std::string_view error, int failed_attempt, long long image_count);

// Raises unless the formatted body holds the plan's placeholders: the same descriptions in the same order.
void _require_plan_placeholders(const std::vector<std::string>& planned, std::string_view formatted);

}  // namespace clipwell::detail

namespace clipwell {

// One plan attempt without the request: the answer read as a plan and checked against the transcript (the
// spoken characters, the number of placeholders, and the title line with the body as a reader sees them).
Article _checked_article_plan(std::string_view content, std::string_view transcript, long long image_count);

// One format attempt without the request: the answer read as a format plan, applied to `markdown` and
// checked, the plan's placeholders kept as they were and the result read as a reader sees it.
FormattedBody _checked_markdown_format(std::string_view content, std::string_view transcript,
                                       std::string_view markdown, const std::vector<LayoutAnchor>& anchors);

// The whole article: the plan's title line over the formatted body, checked once more as a whole.
std::string _checked_article_markdown(std::string_view transcript, const Article& plan,
                                      const FormattedBody& body);

}  // namespace clipwell
