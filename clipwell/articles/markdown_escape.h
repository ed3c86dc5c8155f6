#pragma once

#include <string>
#include <string_view>

// Text that goes into an article as words, never as structure. A CommonMark reader would turn a spoken line
// that begins with "1. ", "- ", "# " or "> ", or holds "<b>", "**", "[x](y)" or "&amp;", into a list, a
// heading, HTML, a link or an entity, and drop characters the speaker said. A backslash is punctuation, so
// the escapes leave the spoken characters as they are.
namespace clipwell {

// `text` begins at the start of a line. Characters that open inline structure are escaped everywhere, the
// marks of block structure where a line starts; spaces and tabs that begin a line are dropped, since four of
// them would start a code block.
std::string escape_spoken_markdown(std::string_view text);

// Every ASCII punctuation character escaped, so that a description can only ever be the alt text of its
// image.
std::string escape_markdown_alt(std::string_view description);

}  // namespace clipwell
