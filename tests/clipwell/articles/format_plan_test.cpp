/*
 * Follows a body text to its formatted form. Its lines get numbered anchors, the prompt lists them
 * for the model, the JSON reply is parsed against the same anchors into headings, paragraph starts
 * and bold phrases, and that plan is applied to the body. Positions travel as code point offsets,
 * so the anchors must come from the very text that the plan is applied to. Many expectations spell
 * out offsets into the shared BODY constant; if its text changes, those numbers must be worked out
 * again.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_available_format_span;

using clipwell::testing::error_text;

constexpr const char* PASSES = "(no error)";

// Anchors L1…L5 start at 0, 12, 22, 32 and 42.
const std::string BODY =
    "大家好今天讲三件事。\n\n第一件事是数据。\n\n第二件事是模型。\n\n第三件事是评估。\n\n最后总结。";

// Offsets refer to the untrimmed markdown: L2 is 29 because the two spaces at 27 and 28 are
// skipped. Blank lines and lines that hold just a placeholder use up no number, but a placeholder
// followed by words is an ordinary line.
TEST(LayoutAnchors, NumbersKeptLinesAndPointsAtTheirFirstCharacter) {
    const std::string markdown =
        "开场白一句。\n\n<!-- IMG: 图 -->\n \t\n  第二段内容。 \n第三段\r尾巴\n<!--IMG:a--> 尾注";
    const std::vector<LayoutAnchor> expected = {
        {"L1", "开场白一句。", 0},
        {"L2", "第二段内容。", 29},
        {"L3", "第三段", 37},  // text after a lone carriage return begins no line
        {"L4", "<!--IMG:a--> 尾注", 44},
    };
    EXPECT_EQ(_layout_anchors(markdown), expected);
    EXPECT_TRUE(_layout_anchors("\n\n<!-- IMG: 图 -->\n").empty());
    EXPECT_EQ(_layout_anchors(BODY)[4], (LayoutAnchor{"L5", "最后总结。", 42}));
}

// Adjacent literals are joined by the language, so a break between them means nothing and line
// ends in the prompt come from \n alone. The offsets 0 and 5 do not appear in the text: the model
// sees the L numbers and the lines.
TEST(FormatArticlePrompt, IsTheExactText) {
    EXPECT_EQ(
        _format_article_prompt("向量数据库", {{"L1", "第一行", 0}, {"L2", "第二行", 5}}),
        "文章一级标题：向量数据库\n"
        "待排版正文（L 编号只是位置锚点，不属于正文）：\n"
        "\"\"\"\n"
        "L1: 第一行\n"
        "L2: 第二行\n"
        "\"\"\"\n"
        "\n"
        "正文已经通过字符守恒校验。禁止返回、复述、删减或改写正文，只返回排版计划：\n"
        "1. headings 根据全文真实主题结构按需生成，不设固定数量。标题可以概括正文，不必逐字取自原文；每项用 "
        "before "
        "指定插入到哪一行之前。\n"
        "2. "
        "只有主题明显切换时才添加二级标题。标题应简短、完整、可独立理解，不能使用逗号结尾的半句话，也不要重复"
        "一级标题"
        "或把开场白单独设为一节。\n"
        "3. "
        "三级标题只用于一个二级主题下至少两个并列子主题；孤立的三级标题必须改成二级标题。不能跳过二级标题直接"
        "使用三级"
        "标题。\n"
        "4. paragraphs "
        "根据语义按需选择新段落的起始行，不设固定数量。同一段只保留紧密相关的内容；主题转折、步骤切换、举例"
        "和总结通常另起一段。\n"
        "5. bold 只选择真正值得用 **加粗** "
        "强调的关键概念，不设固定数量。每项必须是正文中的连续原文，逐字一致且不超过 20 "
        "个汉字、字母或数字。\n"
        "6. before 和 paragraphs 只能使用上面存在的 L 编号。不要返回一级标题，不要输出 Markdown 代码围栏。\n"
        "7. 只输出 JSON：\n"
        "{\"headings\":[{\"level\":2,\"before\":\"L3\",\"title\":\"概括生成的标题\"}],\"paragraphs\":[\"L6\"]"
        ","
        "\"bold\":[\"原文词语\"]}");
}

// The code fence and the unknown key are ignored. Of the paragraphs L1, L3, L3 and L5, L1 is
// dropped because offset 0 already begins the body, and the repeated L3 counts once, leaving 22
// and 42. Phrases are trimmed before duplicates are removed, so 数据 with spaces around it is the
// same phrase.
TEST(ParseMarkdownFormatPlan, ReadsHeadingsParagraphsAndBold) {
    const auto plan = parse_markdown_format_plan(
        "```json\n"
        R"({"headings":[{"level":2,"before":"L5","title":" 总结 "},{"level":2.0,"before":"L2","title":"AI"},)"
        R"({"level":3,"before":"L4","title":"模型乙"},{"level":3.0,"before":"L3","title":"模型甲"}],)"
        R"("paragraphs":["L1","L3","L3","L5"],"bold":[" 数据 ","数据","模型"],"extra":1})"
        "\n```",
        _layout_anchors(BODY));
    // Ordered by position; a level written as 2.0 or 3.0 is that level.
    const std::vector<SectionHeading> headings = {
        {2, 12, "AI"}, {3, 22, "模型甲"}, {3, 32, "模型乙"}, {2, 42, "总结"}};
    EXPECT_EQ(plan.headings, headings);
    EXPECT_EQ(plan.paragraph_starts, (std::vector<std::size_t>{22, 42}));
    EXPECT_EQ(plan.bold, (std::vector<std::string>{"数据", "模型"}));
}

// The arguments are pasted in as raw JSON, so a string value must bring its own quotes. The
// defaults are acceptable, which leaves the part that a case passes in as the one under test.
std::string format_plan(const std::string& headings, const std::string& paragraphs = "[]",
                        const std::string& bold = R"(["数据"])") {
    return R"({"headings":)" + headings + R"(,"paragraphs":)" + paragraphs + R"(,"bold":)" + bold + "}";
}

// The order of the checks is part of the contract: the three arrays are looked at before any
// heading is read, so a plan with headings [1] and an empty bold list reports the bold list.
// Hierarchy is judged by position in the body, not by the order in the reply.
TEST(ParseMarkdownFormatPlan, RefusesFaultsInOrderWithExactMessages) {
    const std::string fine = R"([{"level":2,"before":"L2","title":"数据"}])";
    const std::string bad_heading = "排版 heading 必须包含合法的 level、before 和 title。";
    const std::string one_line = "排版标题必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。";
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // Title length is counted in spoken characters, so a letter with a full stop has length 1 and
    // is refused. Inside the raw strings \n, \r and \t are JSON escapes that become real control
    // characters on parsing. A line feed is reported with the length message, a carriage return or
    // tab with the one-line message.
    const std::vector<Case> cases = {
        {"not an object", "[]", "排版 JSON 必须是对象。"},
        {"headings missing", R"({"paragraphs":[],"bold":["数据"]})", "排版 JSON 缺少 headings。"},
        {"headings empty", format_plan("[]"), "排版 JSON 缺少 headings。"},
        {"headings not an array", format_plan("{}"), "排版 JSON 缺少 headings。"},
        {"paragraphs missing", R"({"headings":[1],"bold":[]})", "排版 JSON 缺少 paragraphs 数组。"},
        {"paragraphs not an array", format_plan(fine, "\"L2\""), "排版 JSON 缺少 paragraphs 数组。"},
        {"bold empty, before any heading is read", format_plan("[1]", "[]", "[]"), "排版 JSON 缺少 bold。"},
        {"heading not an object", format_plan("[\"数据\"]"), "排版 headings 必须是对象数组。"},
        {"level 4", format_plan(R"([{"level":4,"before":"L2","title":"数据"}])"), bad_heading},
        {"level true", format_plan(R"([{"level":true,"before":"L2","title":"数据"}])"), bad_heading},
        {"level as text", format_plan(R"([{"level":"2","before":"L2","title":"数据"}])"), bad_heading},
        {"level 2.5", format_plan(R"([{"level":2.5,"before":"L2","title":"数据"}])"), bad_heading},
        {"unknown anchor", format_plan(R"([{"level":2,"before":"L9","title":"数据"}])"), bad_heading},
        {"anchor as a number", format_plan(R"([{"level":2,"before":2,"title":"数据"}])"), bad_heading},
        {"blank title", format_plan(R"([{"level":2,"before":"L2","title":" "}])"), bad_heading},
        {"one letter and a full stop", format_plan(R"([{"level":2,"before":"L2","title":"A。"}])"),
         "排版标题应为 2 至 30 字：A。"},
        {"31 spoken characters",
         format_plan(R"([{"level":2,"before":"L2","title":")" + std::string(31, 'x') + "\"}]"),
         "排版标题应为 2 至 30 字：" + std::string(31, 'x')},
        {"line feed inside", format_plan(R"([{"level":2,"before":"L2","title":"数据\n部分"}])"),
         "排版标题应为 2 至 30 字：数据\n部分"},
        {"carriage return inside", format_plan(R"([{"level":2,"before":"L2","title":"数据\r部分"}])"),
         one_line},
        {"a tab inside", format_plan(R"([{"level":2,"before":"L2","title":"数据\t部分"}])"), one_line},
        {"a placeholder inside", format_plan(R"([{"level":2,"before":"L2","title":"数据<!-- IMG: 图 -->"}])"),
         one_line},
        {"a comment's end inside", format_plan(R"([{"level":2,"before":"L2","title":"数据-->"}])"), one_line},
        {"begins with a hash", format_plan(R"([{"level":2,"before":"L2","title":"# 数据"}])"),
         "排版标题不是完整、干净的标题：# 数据"},
        {"ends with a full-width colon", format_plan(R"([{"level":2,"before":"L2","title":"数据："}])"),
         "排版标题不是完整、干净的标题：数据："},
        {"ends with a comma", format_plan(R"([{"level":2,"before":"L2","title":"数据,"}])"),
         "排版标题不是完整、干净的标题：数据,"},
        {"two headings before one line",
         format_plan(
             R"([{"level":2,"before":"L2","title":"数据"},{"level":2,"before":"L2","title":"模型"}])"),
         "同一位置不能插入多个标题：L2"},
        {"same title twice",
         format_plan(
             R"([{"level":2,"before":"L2","title":"数据"},{"level":2,"before":"L3","title":" 数据"}])"),
         "排版标题重复：数据"},
        {"level 3 first by position",
         format_plan(
             R"([{"level":2,"before":"L3","title":"模型"},{"level":3,"before":"L2","title":"数据"}])"),
         "三级标题前必须先有一个二级标题。"},
        {"lone level 3",
         format_plan(
             R"([{"level":2,"before":"L2","title":"数据"},{"level":3,"before":"L3","title":"模型"}])"),
         "单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。"},
        {"unknown paragraph anchor", format_plan(fine, R"(["L2","L6"])"),
         "排版 paragraphs 必须全部使用合法的 L 编号。"},
        {"paragraph as a number", format_plan(fine, "[2]"), "排版 paragraphs 必须全部使用合法的 L 编号。"},
        {"blank bold", format_plan(fine, "[]", R"(["数据","  "])"), "排版 bold 必须是非空字符串数组。"},
        {"bold not text", format_plan(fine, "[]", "[1]"), "排版 bold 必须是非空字符串数组。"},
        {"fine", format_plan(fine), PASSES},
    };
    const auto anchors = _layout_anchors(BODY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] { parse_markdown_format_plan(c.content, anchors); }), c.error);
    }
    // Only the start is compared, because the rest of the message is the JSON library's own
    // description of the error.
    EXPECT_TRUE(error_text([&] {
                    parse_markdown_format_plan("{\"headings\":", anchors);
                }).starts_with("排版模型没有返回有效 JSON：[json.exception.parse_error.101]"));
}

// Spans are half-open ranges. 件事 first occurs at 7 to 9, so a taken span {6, 9} overlaps it and
// the search moves on to 14. A phrase whose occurrences are all taken gives the same error as one
// that is absent, and a phrase that crosses a line break is refused even though the body contains
// it.
TEST(AvailableFormatSpan, FindsTheFirstFreeOccurrence) {
    EXPECT_EQ(_available_format_span(BODY, "件事", {}), 7u);
    EXPECT_EQ(_available_format_span(BODY, "件事", {{6, 9}}), 14u);
    EXPECT_EQ(_available_format_span(BODY, "件事", {{0, 7}, {9, 14}}), 7u);  // touching spans do not overlap
    EXPECT_EQ(error_text([] {
                  _available_format_span(BODY, "件事", {{0, 100}});
              }),
              "排版加粗不是正文中的可用原文：件事");
    EXPECT_EQ(error_text([] { _available_format_span(BODY, "不存在", {}); }),
              "排版加粗不是正文中的可用原文：不存在");
    EXPECT_EQ(error_text([] { _available_format_span(BODY, "事。\n\n第", {}); }),
              "排版加粗不能包含换行或图片占位符。");
    EXPECT_EQ(error_text([] { _available_format_span("a<!--IMG:x-->b", "<!--IMG:x-->", {}); }),
              "排版加粗不能包含换行或图片占位符。");
}

TEST(ApplyMarkdownFormatPlan, InsertsHeadingsBreaksAndBold) {
    struct Case {
        const char* name;
        std::vector<SectionHeading> headings;
        std::vector<std::size_t> paragraphs;
        std::vector<std::string> bold;
        std::string result;
    };
    // Positions refer to the body before any insertion. In the first case 三件事 claims 6 to 9, so 件事
    // moves to 14, and phrases that cannot be placed are skipped without an error. Where
    // insertions meet at one offset, the heading or paragraph break must come before the opening
    // bold mark, or the mark would be cut off from its phrase.
    const std::vector<Case> cases = {
        {"taken first occurrence moves bold to the next; breaks at L1 and heading lines are ignored",
         {{2, 12, "数据"}, {2, 32, "评估"}},
         {0, 12, 22, 42, 999},
         {"三件事", "件事", "第二件事", std::string(21, 'x'), "不在正文"},
         "大家好今天讲**三件事**。\n\n## 数据\n\n第一**件事**是数据。\n\n**第二件事**是模型。\n\n## 评估\n\n"
         "第三件事是评估。\n\n最后总结。"},
        {"heading before L1 begins the body", {{2, 0, "开场"}}, {}, {}, "## 开场\n\n" + BODY},
        {"bold that begins where a heading goes",
         {{3, 12, "数据"}},
         {},
         {"第一件事"},
         "大家好今天讲三件事。\n\n### "
         "数据\n\n**第一件事**是数据。\n\n第二件事是模型。\n\n第三件事是评估。\n\n最后总结。"},
        {"a later insertion at one place lands in front",
         {{2, 22, "甲标题"}, {2, 22, "乙标题"}},
         {},
         {},
         "大家好今天讲三件事。\n\n第一件事是数据。\n\n## 乙标题\n\n## "
         "甲标题\n\n第二件事是模型。\n\n第三件事是评估。\n\n最后总结。"},
        {"a break inside a line",
         {},
         {3},
         {"三件事", "今天"},
         "大家好\n\n**今天**讲**三件事**"
         "。\n\n第一件事是数据。\n\n第二件事是模型。\n\n第三件事是评估。\n\n最后总结。"},
        {"twenty spoken characters are still bold",
         {},
         {},
         {"第一件事是数据。"},
         "大家好今天讲三件事。\n\n**第一件事是数据。**"
         "\n\n第二件事是模型。\n\n第三件事是评估。\n\n最后总结。"},
        {"heading at the very end", {{2, 47, "结尾"}}, {47}, {}, BODY + "\n\n## 结尾"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_markdown_format_plan(BODY, c.headings, c.paragraphs, c.bold), c.result);
    }
    // The body has 47 characters, so a heading at 47 goes after the last one and is allowed, while
    // 48 is out of range. The last check shows that title length is tested here as well, for plans
    // that did not come through the parser.
    EXPECT_EQ(code_point_count(BODY), 47u);
    EXPECT_EQ(error_text([] {
                  apply_markdown_format_plan(BODY, {{2, 48, "数据"}}, {}, {});
              }),
              "排版标题位置超出正文范围。");
    EXPECT_EQ(error_text([] {
                  apply_markdown_format_plan(BODY, {{2, 12, "据"}}, {}, {});
              }),
              "排版标题应为 2 至 30 字：据");
}

// 件事 occurs four times in the body, so a second copy of the phrase in the plan could claim the
// next free occurrence. The parser has already reduced the two copies to one. Searching from the
// front and from the back gives the same position when the bold phrase appears no more than once.
TEST(ApplyMarkdownFormatPlan, PhraseRepeatedInThePlanIsBoldOnce) {
    const auto anchors = _layout_anchors(BODY);
    const auto plan = parse_markdown_format_plan(
        format_plan(R"([{"level":2,"before":"L3","title":"模型"}])", "[]", R"(["件事","件事"])"), anchors);
    const std::string formatted =
        apply_markdown_format_plan(BODY, plan.headings, plan.paragraph_starts, plan.bold);
    EXPECT_EQ(formatted.find("**件事**"), formatted.rfind("**件事**"));
}

// The message carries the validation error word for word and the number of the failed attempt,
// then repeats the rules on anchors, bold and hierarchy that the parser enforces.
TEST(FormatRetryMessage, IsTheExactText) {
    EXPECT_EQ(_format_retry_message("排版 JSON 缺少 bold。", 2),
              "第 2 次排版计划未通过程序校验：排版 JSON 缺少 "
              "bold。\n请重新检查待排版正文，只返回修正后的完整 JSON。before 和 "
              "paragraphs 必须使用已有的 L 编号；bold 必须逐字复制自正文；标题层级必须合法。");
}

}  // namespace
}  // namespace clipwell
