#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/foundation/regex.h"

// What counts as spoken content, the character-conservation check between an article body and its transcript,
// the image placeholder notation and the structure rules of a formatted article. Failures are ClipwellErrors
// whose messages are also sent back to the chat model, so their wording is part of that conversation.
namespace clipwell {

// "<!-- IMG: {description} -->": whitespace around the description may span lines, the description may not.
inline constexpr const char* IMAGE_PATTERN = "<!--\\s*IMG:\\s*(.+?)\\s*-->";
// IMAGE_PATTERN compiled once, with "." excluding exactly the line feed on every platform.
const Regex& image_pattern();

// Transcripts with fewer spoken characters than this need no headings, paragraphs or bold.
inline constexpr std::size_t STRUCTURED_MARKDOWN_MIN_CHARS = 200;

// Descriptions of every placeholder, trimmed, in order of occurrence.
std::vector<std::string> find_image_placeholders(std::string_view markdown);

// The text without placeholders, white space and punctuation (Pc, Pd, Ps, Pe, Pi, Pf, Po): letters, digits,
// marks and symbols in order.
std::string normalize_spoken_content(std::string_view text);

// Every run of three or more line feeds becomes one blank line, as the program's layout never needs more.
std::string collapse_line_feed_runs(std::string_view text);

// Throws unless the body (without the named title line and, when allowed, section heading lines) holds
// exactly the transcript's spoken characters in the transcript's order.
void validate_faithful_markdown(std::string_view transcript, std::string_view markdown,
                                const std::optional<std::string>& generated_title = std::nullopt,
                                bool allow_generated_section_titles = false);

// Throws unless a long enough transcript's markdown has the required level-1 heading (or none), section
// headings in a sensible hierarchy and at least one bold span.
void validate_markdown_structure(std::string_view transcript, std::string_view markdown,
                                 bool require_primary = true);

}  // namespace clipwell
