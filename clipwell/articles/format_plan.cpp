/*
 * Lets the chat model choose an article's layout without letting it rewrite the text. The body is
 * cut into numbered line anchors, the prompt shows those lines and asks for a JSON plan, and the
 * parser checks the answer and turns anchor ids into positions. Applying the plan then inserts
 * headings, paragraph breaks and bold markers into the body. Positions are code point offsets, not
 * bytes, so a plan fits only the very text its anchors were made from. When a plan is rejected,
 * the error text can go back to the model through the retry message.
 */
#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "clipwell/articles/answer_json.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/fidelity_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

using detail::_available_format_span;

namespace {

// These limits count spoken characters, so punctuation and spaces in a title or phrase are free.
constexpr std::size_t BOLD_MAX_SPOKEN_CHARS = 20;
constexpr std::size_t TITLE_MIN_SPOKEN_CHARS = 2;
constexpr std::size_t TITLE_MAX_SPOKEN_CHARS = 30;

std::size_t spoken_length(std::string_view text) {
    return code_point_count(normalize_spoken_content(text));
}

bool title_length_ok(std::string_view title) {
    const std::size_t length = spoken_length(title);
    return length >= TITLE_MIN_SPOKEN_CHARS && length <= TITLE_MAX_SPOKEN_CHARS;
}

// JSON has one number type: 2.0 is the number two, so a level written that way is level 2. Booleans are no
// numbers here.
int heading_level(const Json& value) {
    // 0 stands for an invalid level, which the parser rejects: 2.5, 4 and the string "2" all end
    // up there.
    if (!value.is_number()) return 0;
    const double number = value.get<double>();
    return number == 2.0 ? 2 : number == 3.0 ? 3 : 0;
}

bool ends_unclean(std::string_view title) {
    // The marks are compared as UTF-8 bytes, which is why the full-width ones are strings rather
    // than single characters.
    for (const std::string_view mark : {"，", ",", "；", ";", "：", ":"}) {
        if (title.ends_with(mark)) return true;
    }
    return false;
}

}  // namespace

// Ids run over the kept lines only, so blank lines and lone placeholders use up no number. `text`
// is trimmed, but `start` points at the first visible character in the untrimmed body. For "甲\n\n
// 乙" the anchors are L1 at 0 and L2 at 5: its line starts at 3 and has an indent of 2.
std::vector<LayoutAnchor> _layout_anchors(std::string_view markdown) {
    const std::u32string body = to_u32(markdown);
    std::vector<LayoutAnchor> anchors;
    std::size_t line_start = 0;
    while (line_start < body.size()) {
        std::size_t line_end = line_start;
        while (line_end < body.size() && body[line_end] != U'\r' && body[line_end] != U'\n') ++line_end;
        if (line_end > line_start) {
            const std::u32string_view line =
                std::u32string_view(body).substr(line_start, line_end - line_start);
            const std::string text = strip(to_utf8(line));
            // The prefix test spares ordinary lines the regular expression. A placeholder followed
            // by prose is no full match and keeps its anchor.
            const bool lone_placeholder = text.starts_with("<!--") && image_pattern().full_match(text);
            if (!text.empty() && !lone_placeholder) {
                // The loop has no bound of its own: `text` is not empty, so the line holds a
                // visible character to stop at, as long as strip and is_whitespace agree on what
                // white space is.
                std::size_t indent = 0;
                while (is_whitespace(line[indent])) ++indent;
                anchors.push_back({"L" + std::to_string(anchors.size() + 1), text, line_start + indent});
            }
        }
        // Only a line feed starts a new line; text after a lone carriage return belongs to no line.
        const std::size_t next = body.find(U'\n', line_end);
        if (next == std::u32string::npos) break;
        line_start = next + 1;
    }
    return anchors;
}

// The wording is tied to the code: the JSON keys in the example are the ones
// parse_markdown_format_plan reads, and the limit of 20 in rule 5 repeats BOLD_MAX_SPOKEN_CHARS.
// Change them together. Lone placeholders have no anchor and so do not show up in the listed body.
std::string _format_article_prompt(std::string_view primary_title, const std::vector<LayoutAnchor>& anchors) {
    std::string prompt = "文章一级标题：" + std::string(primary_title) + "\n";
    prompt += "待排版正文（L 编号只是位置锚点，不属于正文）：\n";
    prompt += "\"\"\"\n";
    for (const auto& anchor : anchors) prompt += anchor.anchor_id + ": " + anchor.text + "\n";
    prompt += "\"\"\"\n";
    prompt += "\n";
    prompt += "正文已经通过字符守恒校验。禁止返回、复述、删减或改写正文，只返回排版计划：\n";
    prompt +=
        "1. headings 根据全文真实主题结构按需生成，不设固定数量。标题可以概括正文，不必逐字取自原文；每项用 "
        "before "
        "指定插入到哪一行之前。\n";
    prompt +=
        "2. "
        "只有主题明显切换时才添加二级标题。标题应简短、完整、可独立理解，不能使用逗号结尾的半句话，也不要重复"
        "一级"
        "标题或把开场白单独设为一节。\n";
    prompt +=
        "3. "
        "三级标题只用于一个二级主题下至少两个并列子主题；孤立的三级标题必须改成二级标题。不能跳过二级标题直接"
        "使用"
        "三级标题。\n";
    prompt +=
        "4. paragraphs "
        "根据语义按需选择新段落的起始行，不设固定数量。同一段只保留紧密相关的内容；主题转折、步骤切换、"
        "举例和总结通常另起一段。\n";
    prompt +=
        "5. bold 只选择真正值得用 **加粗** "
        "强调的关键概念，不设固定数量。每项必须是正文中的连续原文，逐字一致且不超过 "
        "20 个汉字、字母或数字。\n";
    prompt +=
        "6. before 和 paragraphs 只能使用上面存在的 L 编号。不要返回一级标题，不要输出 Markdown 代码围栏。\n";
    prompt += "7. 只输出 JSON：\n";
    prompt +=
        R"({"headings":[{"level":2,"before":"L3","title":"概括生成的标题"}],"paragraphs":["L6"],"bold":["原文词语"]})";
    return prompt;
}

// Checks the answer in full before anything touches the body and throws at the first broken rule.
// `headings` and `bold` need at least one entry, while `paragraphs` may be an empty array.
// Headings come back sorted by position; paragraph starts and bold phrases keep the order of the
// answer.
MarkdownFormatPlan parse_markdown_format_plan(std::string_view content,
                                              const std::vector<LayoutAnchor>& anchors) {
    const Json data = parse_answer_json(content, "排版模型没有返回有效 JSON：");
    if (!data.is_object()) throw ClipwellError("排版 JSON 必须是对象。");
    const Json& headings = answer_field(data, "headings");
    if (!headings.is_array() || headings.empty()) throw ClipwellError("排版 JSON 缺少 headings。");
    const Json& paragraphs = answer_field(data, "paragraphs");
    if (!paragraphs.is_array()) throw ClipwellError("排版 JSON 缺少 paragraphs 数组。");
    const Json& bold = answer_field(data, "bold");
    if (!bold.is_array() || bold.empty()) throw ClipwellError("排版 JSON 缺少 bold。");

    std::unordered_map<std::string, std::size_t> starts;
    for (const auto& anchor : anchors) starts.emplace(anchor.anchor_id, anchor.start);
    // Returns a pointer because 0 is a valid position, that of a first line without indent; null
    // means that the value is no string or names no known anchor. The pointers lead into `starts`,
    // which must not change while they are in use.
    const auto anchor_start = [&](const Json& value) -> const std::size_t* {
        if (!value.is_string()) return nullptr;
        const auto it = starts.find(value.get_ref<const std::string&>());
        return it == starts.end() ? nullptr : &it->second;
    };

    MarkdownFormatPlan plan;
    std::vector<std::string> used_befores;
    for (const Json& item : headings) {
        if (!item.is_object()) throw ClipwellError("排版 headings 必须是对象数组。");
        const int level = heading_level(answer_field(item, "level"));
        const std::size_t* before = anchor_start(answer_field(item, "before"));
        const Json& title_value = answer_field(item, "title");
        if (level == 0 || !before || !title_value.is_string() ||
            is_blank(title_value.get_ref<const std::string&>())) {
            throw ClipwellError("排版 heading 必须包含合法的 level、before 和 title。");
        }
        const std::string title = strip(title_value.get_ref<const std::string&>());
        // Measured in spoken characters: "A" is too short, and so is a title made of punctuation
        // alone, which counts 0.
        if (!title_length_ok(title) || title.find('\n') != std::string::npos) {
            throw ClipwellError("排版标题应为 2 至 30 字：" + title);
        }
        // A heading is one line of its own; a placeholder inside it would be an image the plan never asked
        // for.
        if (has_control_character(title) || has_comment_marker(title)) {
            throw ClipwellError("排版标题必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。");
        }
        // The "#" signs are added when the plan is applied, so a title bringing its own would show
        // them as text or change its level.
        if (title.starts_with("#") || ends_unclean(title))
            throw ClipwellError("排版标题不是完整、干净的标题：" + title);
        const std::string& before_id = answer_field(item, "before").get_ref<const std::string&>();
        // One heading per anchor keeps the order of headings unambiguous once they are sorted by
        // position.
        if (std::find(used_befores.begin(), used_befores.end(), before_id) != used_befores.end()) {
            throw ClipwellError("同一位置不能插入多个标题：" + before_id);
        }
        if (std::any_of(plan.headings.begin(), plan.headings.end(),
                        [&](const SectionHeading& earlier) { return earlier.title == title; })) {
            throw ClipwellError("排版标题重复：" + title);
        }
        used_befores.push_back(before_id);
        plan.headings.push_back({level, *before, title});
    }
    // The model may list headings in any order, but the hierarchy rule is about reading order. An
    // answer of level 3 at L5, level 2 at L2 and level 3 at L8 becomes 2, 3, 3 and passes;
    // unsorted it would fail on its first entry.
    std::stable_sort(plan.headings.begin(), plan.headings.end(),
                     [](const SectionHeading& a, const SectionHeading& b) { return a.before < b.before; });
    std::vector<int> levels;
    for (const auto& heading : plan.headings) levels.push_back(heading.level);
    _validate_section_hierarchy(levels);

    for (const Json& item : paragraphs) {
        const std::size_t* start = anchor_start(item);
        if (!start) throw ClipwellError("排版 paragraphs 必须全部使用合法的 L 编号。");
        // A break at position 0 would separate nothing, so it is dropped. Repeated anchors are
        // dropped silently too, unlike repeated headings, which are an error.
        if (*start != 0 && std::find(plan.paragraph_starts.begin(), plan.paragraph_starts.end(), *start) ==
                               plan.paragraph_starts.end()) {
            plan.paragraph_starts.push_back(*start);
        }
    }

    for (const Json& item : bold) {
        if (!item.is_string() || is_blank(item.get_ref<const std::string&>())) {
            throw ClipwellError("排版 bold 必须是非空字符串数组。");
        }
        std::string phrase = strip(item.get_ref<const std::string&>());
        // Only blank or non-text entries are errors here. Length and presence in the body are
        // judged when the plan is applied, where an unusable phrase is skipped instead of failing
        // the plan.
        if (std::find(plan.bold.begin(), plan.bold.end(), phrase) == plan.bold.end())
            plan.bold.push_back(std::move(phrase));
    }
    return plan;
}

namespace {

// Takes both encodings of the same phrase: the pattern works on UTF-8, the line feed search on
// code points.
void require_plain_phrase(std::u32string_view text, const std::string& utf8) {
    if (text.find(U'\n') != std::u32string_view::npos || image_pattern().search(utf8)) {
        throw ClipwellError("排版加粗不能包含换行或图片占位符。");
    }
}

bool is_free(std::size_t start, std::size_t end, const std::vector<FormatSpan>& occupied) {
    // Spans are half-open, so neighbours may touch: with [2, 5) occupied, [5, 7) is free and [4,
    // 6) is not.
    return std::all_of(occupied.begin(), occupied.end(),
                       [&](const FormatSpan& span) { return end <= span.start || start >= span.end; });
}

// Where each first character of the bold phrases stands in the body, so that looking for a phrase visits only
// the places where it can begin instead of scanning the body once per phrase.
class FirstCharacterIndex {
  public:
    FirstCharacterIndex(std::u32string_view body, const std::vector<std::u32string>& phrases) : body_(body) {
        // The first characters are registered before the body is walked, so only positions that
        // can start a phrase are stored. The walk goes forward, which leaves each list ascending
        // and makes the first hit the earliest one.
        for (const auto& phrase : phrases) {
            if (!phrase.empty()) starts_.try_emplace(phrase.front());
        }
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (const auto it = starts_.find(body[i]); it != starts_.end()) it->second.push_back(i);
        }
    }

    // The first occurrence of `text` (not empty) that overlaps none of `occupied`.
    std::optional<std::size_t> first_free(std::u32string_view text,
                                          const std::vector<FormatSpan>& occupied) const {
        // at() throws for an unregistered character, so `text` must be one of the phrases given to
        // the constructor.
        for (const std::size_t start : starts_.at(text.front())) {
            // Near the end of the body compare() sees fewer characters than `text` has and reports
            // a difference, so no extra length check is needed.
            if (body_.compare(start, text.size(), text) == 0 &&
                is_free(start, start + text.size(), occupied)) {
                return start;
            }
        }
        return std::nullopt;
    }

  private:
    // A view only: the body must outlive the index.
    std::u32string_view body_;
    std::unordered_map<char32_t, std::vector<std::size_t>> starts_;
};

}  // namespace

std::size_t detail::_available_format_span(std::u32string_view markdown, std::u32string_view text,
                                           const std::vector<FormatSpan>& occupied) {
    const std::string utf8 = to_utf8(text);
    require_plain_phrase(text, utf8);
    // The search resumes one character after the last hit, so overlapping occurrences are tried as
    // well: for "aa" in "aaa" with [0, 1) occupied, 0 is refused and 1 is returned.
    for (std::size_t found = markdown.find(text); found != std::u32string_view::npos;
         found = markdown.find(text, found + 1)) {
        if (is_free(found, found + text.size(), occupied)) return found;
    }
    throw ClipwellError("排版加粗不是正文中的可用原文：" + utf8);
}

// Takes UTF-8, yet the result and `occupied` still count code points, not bytes.
std::size_t detail::_available_format_span(std::string_view markdown, std::string_view text,
                                           const std::vector<FormatSpan>& occupied) {
    return _available_format_span(to_u32(markdown), to_u32(text), occupied);
}

namespace {

// The bold phrases' places in `body`, in order: the same choice as asking _available_format_span phrase by
// phrase, found through the index.
std::vector<FormatSpan> chosen_bold_spans(const std::u32string& body, const std::vector<std::string>& bold) {
    // Phrases claim their places in the order given, one place each. With "人工智能" and then "智能" on
    // the body "人工智能改变智能产业", the first takes [0, 4); the second cannot have 2, which lies inside
    // it, and takes [6, 8).
    std::vector<std::u32string> phrases;
    for (const auto& phrase : bold) {
        // A phrase that is too long is left out without an error, so the rest of the plan still
        // applies.
        if (spoken_length(phrase) <= BOLD_MAX_SPOKEN_CHARS) phrases.push_back(to_u32(phrase));
    }
    const FirstCharacterIndex index(body, phrases);
    std::vector<FormatSpan> spans;
    for (const auto& text : phrases) {
        try {
            std::optional<std::size_t> start;
            // The index looks phrases up by their first character, which an empty one lacks, so
            // that case takes the scanning search.
            if (text.empty()) {
                start = _available_format_span(body, text, spans);
            } else {
                require_plain_phrase(text, to_utf8(text));
                start = index.first_free(text, spans);
            }
            if (start) spans.push_back({*start, *start + text.size()});
        } catch (const ClipwellError&) {
            // A phrase the body does not offer is dropped; the structure check reports a body left without
            // bold.
        }
    }
    // The spans were collected in phrase order; the merge in apply_markdown_format_plan needs them
    // in body order.
    std::sort(spans.begin(), spans.end(),
              [](const FormatSpan& a, const FormatSpan& b) { return a.start < b.start; });
    return spans;
}

using Insertions = std::map<std::size_t, std::vector<std::string>>;

// Insertions by position, in the order they are added: headings, then paragraph breaks.
Insertions planned_insertions(const std::u32string& body, const std::vector<SectionHeading>& headings,
                              const std::vector<std::size_t>& paragraph_starts) {
    Insertions insertions;
    std::vector<std::size_t> heading_positions;
    for (const auto& heading : headings) {
        // Positions are checked here because apply_markdown_format_plan accepts them directly, not
        // only from the parser. The end of the body itself is allowed. A heading out of range is
        // an error, whereas a paragraph start out of range is merely skipped below.
        if (heading.before > body.size()) throw ClipwellError("排版标题位置超出正文范围。");
        if (!title_length_ok(heading.title)) throw ClipwellError("排版标题应为 2 至 30 字：" + heading.title);
        heading_positions.push_back(heading.before);
        insertions[heading.before].push_back("\n\n" +
                                             std::string(static_cast<std::size_t>(heading.level), '#') + " " +
                                             heading.title + "\n\n");
    }
    for (const std::size_t start : paragraph_starts) {
        if (start == 0 || start > body.size()) continue;
        // The heading already brings blank lines around itself, so a break at the same place adds
        // nothing.
        if (std::find(heading_positions.begin(), heading_positions.end(), start) != heading_positions.end())
            continue;
        insertions[start].push_back("\n\n");
    }
    return insertions;
}

}  // namespace

// Adds to the body and removes nothing from it except surplus line feeds and white space at both
// ends. Bold places are found in the untouched body before any insertion is planned, so both kinds
// of position refer to the same text and can be merged in one walk.
std::string apply_markdown_format_plan(std::string_view markdown, const std::vector<SectionHeading>& headings,
                                       const std::vector<std::size_t>& paragraph_starts,
                                       const std::vector<std::string>& bold) {
    const std::u32string body = to_u32(markdown);
    std::vector<FormatSpan> spans = chosen_bold_spans(body, bold);
    const Insertions insertions = planned_insertions(body, headings, paragraph_starts);

    // A plan places headings and paragraph breaks only at line starts, never inside a bold phrase; a span
    // that would still hold an insertion strictly inside it stays plain rather than swallowing the insertion.
    std::erase_if(spans, [&](const FormatSpan& span) {
        // upper_bound finds the first insertion strictly behind the span's start. For a span [4,
        // 8), an insertion at 6 removes the bold, while insertions at 4 or 8 leave it, since they
        // land outside the markers.
        const auto inside = insertions.upper_bound(span.start);
        return inside != insertions.end() && inside->first < span.end;
    });

    // Applied from the end, the later of two insertions at one place lands in front of the earlier one, and a
    // bold replacement at that place is applied first, so insertions go in front of its opening "**". Built
    // from the front here in one pass, with that same result.
    std::string out;
    out.reserve(markdown.size() + insertions.size() * 16 + spans.size() * 4);
    // Everything in the body before `copied` has been written. Positions handed to copy_to must
    // not decrease, which the sorted spans and the ordered map ensure.
    std::size_t copied = 0;
    const auto copy_to = [&](std::size_t position) {
        out += to_utf8(std::u32string_view(body).substr(copied, position - copied));
        copied = position;
    };
    auto span = spans.begin();
    auto insertion = insertions.begin();
    while (span != spans.end() || insertion != insertions.end()) {
        // "<=" sends an insertion ahead of a span that starts at the same place. With the body
        // "甲乙丙丁", a span [1, 3) and a break at 1, the output is "甲", the blank line, "**乙丙**" and
        // "丁".
        if (insertion != insertions.end() && (span == spans.end() || insertion->first <= span->start)) {
            copy_to(insertion->first);
            for (auto text = insertion->second.rbegin(); text != insertion->second.rend(); ++text)
                out += *text;
            ++insertion;
        } else {
            copy_to(span->start);
            out += "**";
            copy_to(span->end);
            out += "**";
            ++span;
        }
    }
    out += to_utf8(std::u32string_view(body).substr(copied));
    // Insertions bring their own line feeds without looking at the body's: a break at position 2
    // of "A\nB" yields three in a row, which collapse to two. Stripping removes the blank line in
    // front of a heading at position 0.
    return strip(collapse_line_feed_runs(out));
}

// The error goes in word for word, so the parser's messages double as instructions to the model.
// `failed_attempt` is printed as it is, so it should count from 1.
std::string _format_retry_message(std::string_view error, int failed_attempt) {
    return "第 " + std::to_string(failed_attempt) + " 次排版计划未通过程序校验：" + std::string(error) +
           "\n请重新检查待排版正文，只返回修正后的完整 JSON。before 和 paragraphs 必须使用已有的 L "
           "编号；bold "
           "必须逐字复制自正文；标题层级必须合法。";
}

}  // namespace clipwell
