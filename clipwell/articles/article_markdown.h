#pragma once

#include <string>
#include <string_view>
#include <vector>

// article.md read back: the front matter a blog engine reads and the body with the pictures it shows. The
// assemble stage writes the file (markdown_assembly.h); everything that reads it goes through here.
namespace clipwell {

// The front matter's values as texts, as assembly writes them. A list stays a list where a hand edit gives
// one value ("tags: 单个"), and a value YAML reads as a number or a boolean comes back as YAML writes it
// ("2024").
struct ArticleFrontMatter {
    std::string customer_id = {};
    std::string title = {};
    std::string date = {};                     // "%Y-%m-%d %H:%M:%S"
    std::vector<std::string> tags = {};        // without empty ones
    std::vector<std::string> categories = {};  // assembly writes one, or none as ''
    std::string thumbnail = {};
    std::string description = {};

    bool operator==(const ArticleFrontMatter&) const = default;
};

// One picture link of the body, "![alt](target)".
struct ArticlePicture {
    std::string alt = {};     // the description, its backslash escapes undone
    std::string target = {};  // as written: "images/02.png"
    int number = 0;           // article_picture_number(target)

    bool operator==(const ArticlePicture&) const = default;
};

struct ArticleMarkdown {
    ArticleFrontMatter front_matter = {};
    // False when a front matter block is there but is no YAML mapping the reader can take; its values are
    // then empty and the body is read all the same.
    bool front_matter_readable = true;
    // The markdown after the front matter, without the empty lines that part them and without the final line
    // end.
    std::string body = {};
    std::vector<ArticlePicture> pictures = {};  // in order; none inside a comment
    // The body as a reader is shown it beneath a header of the front matter: without the "# " heading that
    // repeats the title, without comments (placeholders of an earlier stage, notes of a hand edit), and with
    // each picture's alt text as plain words ("配图" when none is left), since a Markdown reader may split an
    // alt text at its escapes and show the picture once for every piece.
    std::string shown_body = {};
};

// Reads the text of an article.md; never throws. A leading byte-order mark is skipped and malformed UTF-8 is
// read as U+FFFD. The front matter is the YAML between a first line "---" and the next line "---" or "..."
// (trailing spaces and CR allowed); without both lines the whole text is the body. Categories come from
// "categories", else "category".
ArticleMarkdown read_article_markdown(std::string_view text);

// 2 for "images/02.png" or "./images/02.png"; 0 for any other target, which no stage of the program can take
// again.
int article_picture_number(std::string_view target);

}  // namespace clipwell
