/*
 * Writes the prompt that asks the chat model for an article plan, and turns the JSON that comes
 * back, or a stored draft, into an Article. Both readers share the object check and the metadata
 * rules and differ in the body. For a plan, the spoken text comes only from the trimmed
 * transcript: each anchor is resolved to a byte offset in it, the offsets are sorted, and the
 * transcript is copied piece by piece with a placeholder between the pieces. Every check on the
 * answer runs before the body is built, so a fault leaves no partial article.
 */
#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/article_plan_internal.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "clipwell/articles/answer_json.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/markdown_escape.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

constexpr const char* INVALID_JSON = "文章模型没有返回有效 JSON：";

// Null fails as well, and answer_field gives null for an absent member, so missing, wrongly typed
// and blank fields all take the same path.
bool is_filled_text(const Json& value) {
    return value.is_string() && !is_blank(value.get_ref<const std::string&>());
}

Json parse_article_object(std::string_view content) {
    Json data = parse_answer_json(content, INVALID_JSON);
    if (!data.is_object()) throw ClipwellError("文章 JSON 必须是对象。");
    return data;
}

// Byte offset of the first occurrence of `needle` at or after `from`. Chinese text shares few lead bytes, so
// a plain find stops at nearly every character; skipping by the needle's bytes keeps long transcripts cheap.
std::size_t find_text(std::string_view haystack, std::string_view needle, std::size_t from) {
    // Searching starts at `from`, which must not exceed the haystack's size, but the result counts
    // from the haystack's beginning. An empty needle is found at `from` itself, even at the very
    // end.
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    const auto [first, last] = searcher(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end());
    return first == haystack.end() && !needle.empty() ? std::string_view::npos
                                                      : static_cast<std::size_t>(first - haystack.begin());
}

// The fields shared by a plan and a stored draft, trimmed; tags without repeats, first occurrence first.
struct ArticleMetadata {
    std::string title = {};
    std::string description = {};
    std::string category = {};
    std::vector<std::string> tags = {};
};

// Stops at the first fault. Values are trimmed before the line checks, so a line feed at the end
// of a title is dropped, while one in its middle is refused.
ArticleMetadata _parse_article_metadata(const Json& data) {
    ArticleMetadata metadata;
    for (const auto& [key, target] :
         {std::pair{"title", &metadata.title}, std::pair{"description", &metadata.description},
          std::pair{"category", &metadata.category}}) {
        const Json& value = answer_field(data, key);
        if (!is_filled_text(value)) throw ClipwellError(std::string("文章 JSON 缺少有效字段：") + key);
        *target = strip(value.get_ref<const std::string&>());
    }
    const Json& tags = answer_field(data, "tags");
    // An empty array passes, but a single blank tag rejects the whole answer instead of being
    // skipped.
    if (!tags.is_array() || !std::all_of(tags.begin(), tags.end(), is_filled_text)) {
        throw ClipwellError("文章 JSON 的 tags 必须是字符串数组。");
    }
    for (const Json& tag : tags) {
        // Compared after trimming, so "a" and " a " count as one tag.
        std::string trimmed = strip(tag.get_ref<const std::string&>());
        if (std::find(metadata.tags.begin(), metadata.tags.end(), trimmed) == metadata.tags.end()) {
            metadata.tags.push_back(std::move(trimmed));
        }
    }
    // The title becomes the article's first line and its folder's name, category and tags single front-matter
    // values: a line break would carry text where nobody checks it.
    if (has_control_character(metadata.title) || has_comment_marker(metadata.title)) {
        throw ClipwellError(
            "文章 JSON 的 title 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。");
    }
    // Category and tags are held only to the line-break rule; a tab inside them passes, whereas in
    // a title it is refused as a control character.
    if (has_line_break(metadata.category)) throw ClipwellError("文章 JSON 的 category 不能包含换行。");
    if (std::any_of(metadata.tags.begin(), metadata.tags.end(),
                    [](const std::string& tag) { return has_line_break(tag); })) {
        throw ClipwellError("文章 JSON 的 tags 不能包含换行。");
    }
    return metadata;
}

}  // namespace

std::string _article_prompt(std::string_view transcript, std::string_view video_title, long long image_count,
                            const std::optional<std::string>& category) {
    // parse_article_plan demands exactly this number of images, so both must be given the same
    // `image_count`.
    const std::string image_instruction =
        image_count > 0
            ? "images 必须包含 " + std::to_string(image_count) +
                  " 项；每项的 after 是转写稿中仅出现一次的连续原文锚点，description 是 30 字内截图画面描述。"
            : std::string("images 必须是空数组。");
    // An empty category is treated like an absent one: the model is asked to suggest its own.
    const std::string category_instruction = category && !category->empty()
                                                 ? "分类固定为\u201c" + *category + "\u201d。"
                                                 : std::string("给出一个 4 字内的建议分类。");
    std::string prompt;
    prompt += "视频标题：" + std::string(video_title) + "\n";
    prompt += "视频转写稿：\n";
    prompt += "\"\"\"\n";
    prompt += std::string(transcript) + "\n";
    prompt += "\"\"\"\n";
    prompt += "\n";
    prompt += "要求：\n";
    prompt += "1. 不要返回、复述或改写转写稿，程序会直接使用原文生成正文。\n";
    prompt += "2. " + image_instruction + "\n";
    // These are conditions parse_article_plan enforces by throwing; a change to either side needs
    // the same change on the other.
    prompt += "3. after 必须逐字复制自转写稿，不得包含换行，不得重复使用同一锚点。\n";
    prompt += "4. " + category_instruction + "\n";
    prompt += "5. 只输出 JSON，不要输出 Markdown 代码围栏：\n";
    // The sample names the keys the parser looks up, so a key renamed here must be renamed there.
    // Two raw strings form the one object; the comma that joins them ends the first.
    prompt += R"({"title":"文章标题","description":"80字内摘要","tags":["3至6个标签"],"category":"分类",)"
              R"("images":[{"after":"唯一原文锚点","description":"截图画面描述"}]})";
    return prompt;
}

Article parse_article_plan(std::string_view content, std::string_view transcript, long long image_count) {
    const Json data = parse_article_object(content);
    // Anchor offsets and the copied pieces all refer to this trimmed text, never to `transcript`.
    const std::string source = strip(transcript);
    ArticleMetadata metadata = _parse_article_metadata(data);

    const Json& images = answer_field(data, "images");
    if (!images.is_array()) throw ClipwellError("文章 JSON 的 images 必须是数组。");
    // The size is made signed for the comparison, so a negative `image_count` matches no answer.
    // For a count of 0 the array must still be there, and empty.
    if (static_cast<long long>(images.size()) != image_count) {
        throw ClipwellError("文章模型规划了 " + std::to_string(images.size()) + " 张图，但要求 " +
                            std::to_string(image_count) + " 张。");
    }

    struct Insertion {
        std::size_t position;  // byte offset in `source`; byte order is code-point order in UTF-8
        std::string description;
    };
    std::vector<Insertion> insertions;
    std::vector<std::string> anchors;
    for (const Json& item : images) {
        if (!item.is_object()) throw ClipwellError("文章 images 必须是对象数组。");
        const Json& after = answer_field(item, "after");
        const Json& description = answer_field(item, "description");
        // The line feed is looked for before trimming, so an anchor that merely ends with one is
        // refused, while a description may end with one because it is stripped before its check.
        if (!is_filled_text(after) || after.get_ref<const std::string&>().find('\n') != std::string::npos ||
            !is_filled_text(description)) {
            throw ClipwellError("每个图片计划必须包含无换行的 after 和非空 description。");
        }
        // A placeholder is one line that its own "-->" would end early.
        const std::string& description_text = description.get_ref<const std::string&>();
        if (has_control_character(strip(description_text)) || has_comment_marker(description_text)) {
            throw ClipwellError(
                "图片 description 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。");
        }
        std::string anchor = strip(after.get_ref<const std::string&>());
        // Both sides are trimmed, so anchors that differ only in surrounding white space count as
        // repeated.
        if (std::find(anchors.begin(), anchors.end(), anchor) != anchors.end()) {
            throw ClipwellError("图片原文锚点重复：" + anchor);
        }
        const std::size_t found = find_text(source, anchor, 0);
        if (found == std::string::npos) throw ClipwellError("图片锚点不是转写稿中的原文：" + anchor);
        // Overlapping occurrences count: "好好" occurs twice in "好好好".
        if (find_text(source, anchor, next_code_point(source, found)) != std::string::npos) {
            // The second search resumes one code point after the first hit, not after the anchor.
            // For "好好" in "好好好" (9 bytes) the first hit is at 0, and the search from 3 finds
            // another at 3; starting at 6 would miss it.
            throw ClipwellError("图片锚点在转写稿中不唯一：" + anchor);
        }
        // The position is the end of the anchor, so the placeholder follows it: a 6-byte anchor
        // found at 3 gives 9.
        insertions.push_back({found + anchor.size(), strip(description.get_ref<const std::string&>())});
        anchors.push_back(std::move(anchor));
    }

    // Placeholders that share a position stand in ascending order of their descriptions.
    std::sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) {
        // Two different anchors can end at the same byte, as "天气好" and "气好" do. The second key
        // then makes the result independent of the order in the answer.
        return a.position != b.position ? a.position < b.position : a.description < b.description;
    });
    std::string body;
    body.reserve(source.size() + insertions.size() * 64);
    // Every piece of spoken text begins a line: the body's start, or the line after a placeholder.
    std::size_t copied = 0;
    // Relies on ascending positions: with a smaller one after a larger, the unsigned difference
    // `insertion.position - copied` would wrap around. Equal positions give an empty piece between
    // two placeholders.
    for (const auto& insertion : insertions) {
        body += escape_spoken_markdown(std::string_view(source).substr(copied, insertion.position - copied));
        body += "\n\n<!-- IMG: " + insertion.description + " -->\n\n";
        copied = insertion.position;
    }
    // The rest after the last anchor, or the whole transcript when there are no images. If an
    // anchor ends the transcript, this piece is empty and the final strip removes the line feeds
    // left after the placeholder.
    body += escape_spoken_markdown(std::string_view(source).substr(copied));

    return Article{.title = std::move(metadata.title),
                   .description = std::move(metadata.description),
                   .tags = std::move(metadata.tags),
                   .category = std::move(metadata.category),
                   .markdown = strip(collapse_line_feed_runs(body))};
}

// The body is taken from the "markdown" member and only trimmed: no escaping is applied and no
// anchors are resolved. The metadata must meet the same rules as a plan's, so a draft whose title
// was given a line break in its middle is refused.
Article parse_article_json(std::string_view content) {
    const Json data = parse_article_object(content);
    ArticleMetadata metadata = _parse_article_metadata(data);
    const Json& markdown = answer_field(data, "markdown");
    if (!is_filled_text(markdown)) throw ClipwellError("文章 JSON 缺少有效字段：markdown");
    return Article{.title = std::move(metadata.title),
                   .description = std::move(metadata.description),
                   .tags = std::move(metadata.tags),
                   .category = std::move(metadata.category),
                   .markdown = strip(markdown.get_ref<const std::string&>())};
}

}  // namespace clipwell
