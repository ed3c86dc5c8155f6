#pragma once

#include "clipwell/articles/format_plan.h"

// How far a format edit may reach, for tests of single spans.
namespace clipwell::detail {

// The start of the first occurrence of `text` in `markdown` that overlaps none of `occupied`.
std::size_t _available_format_span(std::u32string_view markdown, std::u32string_view text,
                                   const std::vector<FormatSpan>& occupied);
std::size_t _available_format_span(std::string_view markdown, std::string_view text,
                                   const std::vector<FormatSpan>& occupied);

}  // namespace clipwell::detail

namespace clipwell {

// One anchor per line that is neither blank nor a lone image placeholder.
std::vector<LayoutAnchor> _layout_anchors(std::string_view markdown);

std::string _format_article_prompt(std::string_view primary_title, const std::vector<LayoutAnchor>& anchors);

std::string _format_retry_message(std::string_view error, int failed_attempt);

}  // namespace clipwell
