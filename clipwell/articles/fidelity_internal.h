#pragma once

#include "clipwell/articles/fidelity.h"

namespace clipwell {

// Removes a first line that is exactly "# " and the trimmed title, with the line ends after it.
std::string _strip_generated_title(std::string_view markdown, std::string_view title);

// Removes every line that starts with two or three "#", spaces or tabs and a non-space character.
std::string _strip_section_headings(std::string_view markdown);

// Every level-3 heading follows a level-2 heading, and the level-3 headings under one level-2 heading are
// none or at least two. `levels` holds 2 or 3.
void _validate_section_hierarchy(const std::vector<int>& levels);

}  // namespace clipwell
