/*
 * Splits an article's text into front matter and body, then derives from the body a version for
 * display and the list of its picture links. The text is repaired to valid UTF-8 and freed of its
 * byte-order mark first, since the split compares the first line exactly. The front matter has to
 * be read before the body is reworked, because its title decides whether the opening heading is
 * dropped. Comments go next, and one last pass over what remains both collects the pictures and
 * rewrites their alt texts.
 */
#include "clipwell/articles/article_markdown.h"

#include <cctype>
#include <exception>
#include <optional>

#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"
#include "clipwell/foundation/yaml_values.h"

namespace clipwell {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr const char* PICTURE_WITHOUT_WORDS = "配图";

// CR counts as trailing space, so "---" is recognized in files with CRLF line ends too.
std::string_view without_trailing_space(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t\r\f\v");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// Both views point into the text given to split_front_matter, which must outlive them. An empty
// block ("---" directly followed by "---") is present but empty, unlike nullopt.
struct Parts {
    std::optional<std::string_view> front_matter;
    std::string_view body;
};

// The YAML block between a first line "---" and the next line "---" or "..."; without both, all is body.
Parts split_front_matter(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos || without_trailing_space(text.substr(0, first_end)) != "---") {
        return {std::nullopt, text};
    }
    for (std::size_t start = first_end + 1; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = without_trailing_space(text.substr(start, end - start));
        if (line == "---" || line == "...") {
            // The block keeps its last line feed. A closing line that ends the text has no line
            // feed, so end + 1 would lie past the end and substr would throw: in "---\na: 1\n---"
            // (12 bytes) end is 12, and the minimum gives an empty body.
            return {text.substr(first_end + 1, start - first_end - 1),
                    text.substr(std::min(end + 1, text.size()))};
        }
        start = end + 1;
    }
    return {std::nullopt, text};
}

// A scalar as text; a number or a boolean the way YAML writes it (a title "2024" is read as a number).
std::string scalar_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    return {};
}

// A single value is treated as a list of one. Null, nested lists and mappings have no scalar text
// and drop out like empty strings.
std::vector<std::string> list_of(const Json& value) {
    std::vector<std::string> items;
    for (const Json& item : value.is_array() ? value : Json::array({value})) {
        if (std::string text = scalar_text(item); !text.empty()) items.push_back(std::move(text));
    }
    return items;
}

// The order of the keys is their precedence, and presence alone decides: an empty "categories"
// still hides a filled "category". The pointer refers into `mapping`.
const Json* first_field(const Json& mapping, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const auto it = mapping.find(key); it != mapping.end()) return &*it;
    }
    return nullptr;
}

std::string text_field(const Json& mapping, const char* key) {
    const Json* value = first_field(mapping, {key});
    return value ? scalar_text(*value) : std::string();
}

std::vector<std::string> list_field(const Json& mapping, std::initializer_list<const char*> keys) {
    const Json* value = first_field(mapping, keys);
    return value ? list_of(*value) : std::vector<std::string>();
}

// Throws std::exception when the block is no YAML.
ArticleFrontMatter front_matter_of(std::string_view yaml) {
    const Json data = parse_yaml(std::string(yaml));
    if (!data.is_object()) return {};
    return {.customer_id = text_field(data, "customer-id"),
            .title = text_field(data, "title"),
            .date = text_field(data, "date"),
            .tags = list_field(data, {"tags"}),
            .categories = list_field(data, {"categories", "category"}),
            .thumbnail = text_field(data, "thumbnail"),
            .description = text_field(data, "description")};
}

// Strips only line ends, so the indentation of the first line, which has a meaning in Markdown,
// survives.
std::string_view without_separating_lines(std::string_view body) {
    const std::size_t first = body.find_first_not_of("\r\n");
    if (first == std::string_view::npos) return {};
    body.remove_prefix(first);
    return body.substr(0, body.find_last_not_of("\r\n") + 1);
}

// The body opens with the title as a level-1 heading; under the header it would stand there a second time.
std::string without_title_heading(const std::string& body, const std::string& title) {
    // Exactly one "#" followed by a space or tab matches, so "## " is left alone. The match takes
    // in the line end, so the rest begins on the next line.
    static const Regex first_heading(R"((*LF)\A\s*#[ \t]+(.*?)[ \t]*(?:\r?\n|\z))");
    const std::optional<Regex::Match> match = first_heading.search(body);
    // The comparison is exact; a heading that differs from the title in any character stays.
    if (title.empty() || !match || *match->group(1) != title) return body;
    return body.substr(match->end());
}

// A backslash-escaped "<!--" is spoken text.
std::string without_comments(const std::string& body) {
    // DOTALL lets a comment span lines, and the lazy match ends it at the first "-->". A "<!--"
    // that is never closed stays in the text.
    static const Regex comment(R"((?<!\\)<!--.*?-->)", Regex::DOTALL);
    return comment.replace(body, "");
}

// Removes a backslash only before ASCII punctuation. The escaped character is copied at once and
// cannot start another escape, so two backslashes and "]" become one backslash and "]". A
// backslash at the very end stays.
std::string without_escapes(std::string_view alt) {
    std::string text;
    for (std::size_t i = 0; i < alt.size(); ++i) {
        const char next = i + 1 < alt.size() ? alt[i + 1] : '\0';
        if (alt[i] == '\\' && next > ' ' && next < 0x7F && !std::isalnum(static_cast<unsigned char>(next)))
            ++i;
        text += alt[i];
    }
    return text;
}

// Keeps letters, digits and everything outside ASCII, drops other ASCII characters and joins white
// space into single spaces: "a\[b\]  c" becomes "ab c". The test for c >= 128 comes first because
// std::isalnum is undefined for values beyond unsigned char.
std::string plain_alt_text(std::string_view alt) {
    std::u32string plain;
    for (const char32_t c : to_u32(alt)) {
        if (is_whitespace(c)) {
            if (!plain.empty() && plain.back() != U' ') plain += U' ';
        } else if (c >= 128 || std::isalnum(static_cast<int>(c))) {
            plain += c;
        }
    }
    if (!plain.empty() && plain.back() == U' ') plain.pop_back();
    return plain.empty() ? PICTURE_WITHOUT_WORDS : to_utf8(plain);
}

// "![alt](target": the alt text may hold escaped brackets and line breaks.
const Regex& picture_link() {
    // The match stops at the end of the target, so a link title and the closing bracket stay
    // outside it and pass through a replacement unchanged.
    static const Regex link(R"((?<!\\)!\[((?:\\.|[^\\\[\]])*)\]\(\s*<?([^\s<>()]*))", Regex::DOTALL);
    return link;
}

}  // namespace

int article_picture_number(std::string_view target) {
    // At most four digits, so std::stoi cannot overflow.
    static const Regex numbered(R"(\A(?:\./)?images/([0-9]{1,4})\.png\z)");
    const std::optional<Regex::Match> match = numbered.full_match(target);
    return match ? std::stoi(*match->group(1)) : 0;
}

ArticleMarkdown read_article_markdown(std::string_view raw) {
    std::string text = valid_utf8(raw);
    if (text.starts_with(BYTE_ORDER_MARK)) text.erase(0, BYTE_ORDER_MARK.size());
    const Parts parts = split_front_matter(text);
    ArticleMarkdown article;
    if (parts.front_matter) {
        try {
            // Assigned only once the whole block has been read; after an exception the fields keep
            // their empty defaults.
            article.front_matter = front_matter_of(*parts.front_matter);
        } catch (const std::exception&) {
            article.front_matter_readable = false;
        }
    }
    article.body = without_separating_lines(parts.body);
    // The title is stripped because the heading pattern leaves out surrounding blanks as well. The
    // heading is looked for before comments are removed, so one that follows a comment is kept.
    const std::string shown =
        without_comments(without_title_heading(article.body, strip(article.front_matter.title)));
    article.shown_body = picture_link().replace(shown, [&](const Regex::Match& match) {
        const std::string alt = *match.group(1);
        const std::string target = *match.group(2);
        article.pictures.push_back({without_escapes(alt), target, article_picture_number(target)});
        // Offset of the alt text within the match, not within the body. The tail is cut by the
        // length of the original alt: "![a\_b](images/02.png" becomes "![ab](images/02.png", while
        // the recorded picture has "a_b".
        const std::size_t alt_start = match.starts[1] - match.start();
        return match.text().substr(0, alt_start) + plain_alt_text(alt) +
               match.text().substr(alt_start + alt.size());
    });
    return article;
}

}  // namespace clipwell
