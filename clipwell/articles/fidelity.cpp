/*
 * Decides whether an article still says exactly what its transcript said, and whether its Markdown
 * has enough structure. The faithfulness check strips the generated title and section headings
 * from the article, reduces both texts to their spoken characters and compares them for equality.
 * The structure check counts headings and bold with regular expressions and passes the heading
 * levels to the hierarchy check, which the format plan parser also uses. Nothing is repaired here:
 * a text that breaks a rule ends in a ClipwellError. The functions share no state beyond patterns
 * compiled once on first use.
 */
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/fidelity_internal.h"

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

// "(*LF)": "." and the multi-line anchors treat exactly the line feed as a line end, whatever newline
// convention the PCRE2 build defaults to.
const Regex& section_heading_line() {
    // Without MULTILINE, "^" matches only at the start of the subject, which suits a caller that
    // passes one line at a time. "####" does not match, since a space or tab must follow the
    // second or third "#".
    static const Regex pattern("(*LF)^#{2,3}[ \\t]+\\S");
    return pattern;
}

const Regex& primary_heading_lines() {
    static const Regex pattern("(*LF)^#[ \\t]+\\S.*$", Regex::MULTILINE);
    return pattern;
}

const Regex& section_heading_starts() {
    static const Regex pattern("(*LF)^(#{2,3})[ \\t]+\\S", Regex::MULTILINE);
    return pattern;
}

const Regex& bold_span() {
    // DOTALL lets a bold span run across line feeds; the lookahead rejects "**" followed by white
    // space as an opening.
    static const Regex pattern("\\*\\*(?=\\S).+?\\S\\*\\*", Regex::DOTALL);
    return pattern;
}

constexpr const char* LONE_LEVEL_THREE = "单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。";

// Length in bytes of the line end starting at `i`, or 0. The set is the one of Python's str.splitlines.
std::size_t line_end_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // "\r\n" counts as one line end of two bytes, so that no empty line appears between the two.
    // `i` must lie inside the text.
    if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;  // U+0085
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        return 3;  // U+2028, U+2029
    }
    return 0;
}

}  // namespace

const Regex& image_pattern() {
    static const Regex pattern(std::string("(*LF)") + IMAGE_PATTERN);
    return pattern;
}

std::vector<std::string> find_image_placeholders(std::string_view markdown) {
    std::vector<std::string> descriptions;
    for (const auto& match : image_pattern().find_all(markdown))
        descriptions.push_back(strip(*match.group(1)));
    return descriptions;
}

std::string normalize_spoken_content(std::string_view text) {
    // Placeholders go first, while their markers are intact; otherwise the letters of "IMG" and of
    // the description would count as spoken.
    const std::string without_placeholders = image_pattern().replace(text, "");
    const std::u32string code_points = to_u32(without_placeholders);
    // The kept characters are copied as the bytes they already are, walking the text beside its code points.
    std::string spoken;
    spoken.reserve(without_placeholders.size());
    std::size_t byte = 0;
    for (const char32_t c : code_points) {
        // The UTF-8 width of the code point. `byte` advances for dropped characters as well: in
        // "你，a" the comma is skipped but still moves the offset from 3 to 6, where "a" is copied.
        // This rests on the text being well-formed UTF-8.
        const std::size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (!is_whitespace(c) && !is_punctuation(c)) spoken.append(without_placeholders, byte, size);
        byte += size;
    }
    return spoken;
}

std::string _strip_generated_title(std::string_view markdown, std::string_view title) {
    const std::string prefix = "# " + strip(title);
    if (!markdown.starts_with(prefix)) return std::string(markdown);
    std::string_view rest = markdown.substr(prefix.size());
    // The title must fill its whole line: with the title "AB", a first line "# ABC" is left alone.
    // A text that ends right after the title becomes empty.
    if (!rest.empty() && rest.front() != '\n' && rest.front() != '\r') return std::string(markdown);
    while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
    return std::string(rest);
}

std::string collapse_line_feed_runs(std::string_view text) {
    static const Regex runs("\\n{3,}");
    return runs.replace(text, "\n\n");
}

std::string _strip_section_headings(std::string_view markdown) {
    std::string kept;
    kept.reserve(markdown.size());
    std::size_t line_start = 0;
    while (line_start < markdown.size()) {
        // A last line without a line end leaves `end_length` at 0 and `i` at the end of the text,
        // which also ends the outer loop. Dropped lines go together with their line end.
        std::size_t i = line_start, end_length = 0;
        while (i < markdown.size() && (end_length = line_end_length(markdown, i)) == 0) ++i;
        const std::string_view line = markdown.substr(line_start, i + end_length - line_start);
        if (!section_heading_line().search(line)) kept.append(line);
        line_start = i + end_length;
    }
    return kept;
}

void validate_faithful_markdown(std::string_view transcript, std::string_view markdown,
                                const std::optional<std::string>& generated_title,
                                bool allow_generated_section_titles) {
    std::string body(markdown);
    // The title comes off before the section headings, so it must open the text as delivered. In
    // the other order, a title line placed behind a "##" line would be accepted too.
    if (generated_title && !generated_title->empty()) body = _strip_generated_title(body, *generated_title);
    if (allow_generated_section_titles) body = _strip_section_headings(body);
    // "#" and "*" are punctuation and vanish in normalization, so bold markers never cause a
    // mismatch, while a changed, missing or moved letter does.
    if (normalize_spoken_content(transcript) != normalize_spoken_content(body)) {
        throw ClipwellError("文章模型修改了转写内容；正文只允许增加标点和分段，请从 polish 阶段重试。");
    }
}

void validate_markdown_structure(std::string_view transcript, std::string_view markdown,
                                 bool require_primary) {
    // The length is that of the transcript in spoken code points: 199 skips all structure rules,
    // 200 applies them.
    if (code_point_count(normalize_spoken_content(transcript)) < STRUCTURED_MARKDOWN_MIN_CHARS) return;
    const std::size_t primary = primary_heading_lines().find_all(markdown).size();
    if (require_primary && primary != 1) throw ClipwellError("文章排版必须包含且只能包含一个一级标题。");
    if (!require_primary && primary != 0) throw ClipwellError("正文排版计划不应包含一级标题。");
    std::vector<int> levels;
    for (const auto& match : section_heading_starts().find_all(markdown)) {
        levels.push_back(static_cast<int>(match.group(1)->size()));
    }
    if (levels.empty()) throw ClipwellError("文章排版缺少二级或三级标题，请补充原文中的主题句。");
    _validate_section_hierarchy(levels);
    if (!bold_span().search(markdown)) throw ClipwellError("文章排版缺少加粗，请强调原文中的关键概念。");
}

void _validate_section_hierarchy(const std::vector<int>& levels) {
    int level_three_count = 0;
    bool seen_level_two = false;
    for (const int level : levels) {
        if (level == 2) {
            // A new level-2 heading closes the group before it, so 2, 3, 2 fails here, while 2, 3,
            // 3, 2 passes.
            if (level_three_count == 1) throw ClipwellError(LONE_LEVEL_THREE);
            seen_level_two = true;
            level_three_count = 0;
        } else {
            if (!seen_level_two) throw ClipwellError("三级标题前必须先有一个二级标题。");
            ++level_three_count;
        }
    }
    // The last group has no following level-2 heading to close it; this catches 2, 3.
    if (level_three_count == 1) throw ClipwellError(LONE_LEVEL_THREE);
}

}  // namespace clipwell
