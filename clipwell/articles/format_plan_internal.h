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
