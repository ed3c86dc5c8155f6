#pragma once

#include <string>
#include <string_view>
#include <vector>

// The article as its reader sees it. The reference CommonMark parser reads the text, and what it would show
// is compared with what the program means to show: the transcript's words as prose, the planned headings and
// the planned images, and nothing else. It shares no string handling with the checks it guards, so that a way
// for a plan's text into the prose is caught even where nobody has thought of it.
namespace clipwell {

struct ReaderHeading {
    int level = 1;
    std::string text = {};

    bool operator==(const ReaderHeading&) const = default;
};

enum class ImageForm {
    placeholders,  // the drafts: each image an HTML comment "<!-- IMG: {description} -->" of its own
    links,         // article.md: each image a link to images/NN.png with its description as alt text
};

struct ReaderExpectation {
    std::string_view transcript = {};
    std::vector<ReaderHeading> headings = {};  // in document order
    std::vector<std::string> images = {};      // descriptions, in document order
    ImageForm image_form = ImageForm::placeholders;
};

// Raises ClipwellError unless the prose (paragraphs with their bold and emphasis) holds exactly the
// transcript's characters apart from white space and punctuation, the headings and images are the expected
// ones in order, and nothing else a reader could see (lists, quotations, code, HTML, links, rules) is there.
void check_reader_view(std::string_view markdown, const ReaderExpectation& expected);

}  // namespace clipwell
