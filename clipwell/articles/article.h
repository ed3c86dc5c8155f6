#pragma once

#include <string>
#include <vector>

namespace clipwell {

// One article: the metadata the chat model planned and the body the program built from the transcript. For a
// parsed plan the body is the trimmed transcript with image placeholders; after polishing it is the "# "
// title line, an empty line and the formatted body.
struct Article {
    std::string title = {};
    std::string description = {};
    std::vector<std::string> tags = {};  // trimmed, non-empty, distinct, in the model's order
    std::string category = {};
    std::string markdown = {};

    bool operator==(const Article&) const = default;
};

}  // namespace clipwell
