/*
 * Pins down what formatting may do to a transcript: punctuation, spacing, placeholders and bold
 * marks may be added, but the spoken characters must stay the same and in the same order. The
 * first tests cover the helpers that normalise text, find placeholders and strip headings; the
 * later ones cover the validators, whose cases rest on the same rules. Most of the checks are
 * tables of named cases, where a validator's error is turned into text and compared in full. No
 * mutable state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/fidelity_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;

// These messages are matched in full, so new wording in the validators must be repeated here. This
// one says that the model altered the transcript and that work should resume from the polish
// stage.
constexpr const char* CHANGED = "文章模型修改了转写内容；正文只允许增加标点和分段，请从 polish 阶段重试。";
constexpr const char* LONE_THREE = "单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。";
constexpr const char* THREE_FIRST = "三级标题前必须先有一个二级标题。";
constexpr const char* PRIMARY = "文章排版必须包含且只能包含一个一级标题。";
constexpr const char* NO_PRIMARY = "正文排版计划不应包含一级标题。";
constexpr const char* NO_SECTIONS = "文章排版缺少二级或三级标题，请补充原文中的主题句。";
constexpr const char* NO_BOLD = "文章排版缺少加粗，请强调原文中的关键概念。";
constexpr const char* PASSES = "(no error)";

// Punctuation and white space go; letters, digits and symbols stay. Unicode classes # * _ [ ] ( )
// ! and - as punctuation, so formatting marks vanish like full stops, while ~ + = | ^ and $ are
// symbols, and adding one changes the spoken text.
TEST(NormalizeSpokenContent, KeepsLettersDigitsMarksAndSymbolsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string spoken;
    };
    // An image placeholder disappears whole only when it is recognised. One with a line feed in
    // its description is handled as ordinary text: its exclamation mark, hyphens, colon and spaces
    // go, but the angle brackets are symbols and remain around IMGab.
    const std::vector<Case> cases = {
        {"chinese punctuation", "他说：“你好，世界！”（对吧？）", "他说你好世界对吧"},
        {"ideographic and no-break spaces", "甲\u3000乙\u00a0丙\t丁\r\n戊\u2028己\u0085庚", "甲乙丙丁戊己庚"},
        {"ellipsis, em dash, middle dot, full-width comma", "等等\u2026好\u2014吧\u00b7是\uff0c的",
         "等等好吧是的"},
        {"full-width tilde and ascii symbols stay", "好\uff5e~+=<>|^`$", "好\uff5e~+=<>|^`$"},
        {"a decimal number keeps its digits", "增长了3.5倍", "增长了35倍"},
        {"markdown marks vanish", "## 标题\n**粗体** _斜_ ![图](链接) - 项 [a]", "标题粗体斜图链接项a"},
        {"four hashes are heading marks only", "#### 四级", "四级"},
        {"placeholders vanish", "前<!-- IMG: 画面 -->中<!--IMG:x-->后", "前中后"},
        {"placeholder whitespace spans lines", "前<!--\n  IMG:\n 画面\n -->后", "前后"},
        {"a description broken by a line feed is no placeholder", "<!-- IMG: a\nb -->", "<IMGab>"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_spoken_content(c.text), c.spoken);
    }
}

// A description ends at the first closing mark; a longest match would join 一 and 二, which sit on
// one line, into a single description. Line feeds are accepted around a description but not inside
// it.
TEST(FindImagePlaceholders, FindsTrimmedDescriptionsInOrder) {
    struct Case {
        const char* name;
        std::string markdown;
        std::vector<std::string> descriptions;
    };
    const std::vector<Case> cases = {
        {"without spaces", "a<!--IMG:画面-->b", {"画面"}},
        {"trailing spaces are not part of the description", "<!-- IMG: 白板上的图   -->", {"白板上的图"}},
        {"whitespace around may span lines", "<!--\n IMG:\n\t讲台 \n-->", {"讲台"}},
        {"a line feed inside the description", "<!-- IMG: 上\n下 -->", {}},
        {"a carriage return inside the description is kept", "<!-- IMG: 上\r下 -->", {"上\r下"}},
        {"several, shortest descriptions",
         "<!-- IMG: 一 --><!-- IMG: 二 -->\n\n<!-- IMG: 三 -->",
         {"一", "二", "三"}},
        {"other comments", "<!-- 注释 --><!-- IMG -->", {}},
        // The description needs one character; a lone space is one, and trimming leaves it empty.
        {"a lone space as description", "<!-- IMG: -->", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_image_placeholders(c.markdown), c.descriptions);
    }
}

// The line must be one hash, one space and the trimmed title, then a line end or the end of the
// text. A prefix is not enough: 标题 leaves a line reading 标题和更多 alone. The blank line after a
// removed title goes with it.
TEST(StripGeneratedTitle, RemovesOnlyAWholeTitleLine) {
    struct Case {
        const char* name;
        std::string markdown;
        std::string title;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"title line and blank line", "# 标题\n\n正文", "标题", "正文"},
        {"title alone", "# 标题", "标题", ""},
        {"carriage returns", "# 标题\r\n\r\n正文\n", "标题", "正文\n"},
        {"title is trimmed", "# 标题\n正文", "  标题 ", "正文"},
        {"title followed by more words", "# 标题和更多\n正文", "标题", "# 标题和更多\n正文"},
        {"title followed by a space and words", "# 标题 更多", "标题", "# 标题 更多"},
        {"title with two spaces after the mark", "#  标题\n正文", "标题", "#  标题\n正文"},
        {"no title line", "正文", "标题", "正文"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_strip_generated_title(c.markdown, c.title), c.result);
    }
}

// A heading takes its own line end with it, and the other line ends keep their exact kind: when 甲,
// ## 二 and 乙 are separated by lone carriage returns, one carriage return is left between 甲 and 乙.
TEST(StripSectionHeadings, DropsHeadingLinesAtEveryLineEnd) {
    struct Case {
        const char* name;
        std::string markdown;
        std::string result;
    };
    // Vertical tab, form feed, \x1c to \x1e, U+0085, U+2028 and U+2029 end a line here too. Take
    // care when editing these strings: a \x escape swallows every hex digit that follows, so a
    // digit or a letter from a to f right after \x1c would change the character.
    const std::vector<Case> cases = {
        {"line feeds", "## 一\n正文\n### 二\n尾", "正文\n尾"},
        {"crlf and lone cr", "## 一\r\n甲\r## 二\r乙", "甲\r乙"},
        {"vertical tab, form feed, separators", "甲\v## 一\v乙\f## 二\f丙\x1c## 三\x1d## 四\x1e丁",
         "甲\v乙\f丙\x1c丁"},
        {"next line, line and paragraph separators",
         "甲\u0085## 一\u0085乙\u2028## 二\u2028丙\u2029## 三\u2029", "甲\u0085乙\u2028丙\u2029"},
        {"tab after the marks", "##\t标题\n正文", "正文"},
        {"last line without line end", "正文\n## 标题", "正文\n"},
        {"four hashes stay", "#### 四级\n正文", "#### 四级\n正文"},
        {"level one stays", "# 一级\n正文", "# 一级\n正文"},
        {"no space after the marks", "##标题\n", "##标题\n"},
        {"nothing after the space", "## \n##\t\n", "## \n##\t\n"},
        {"indented marks stay", " ## 标题\n", " ## 标题\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_strip_section_headings(c.markdown), c.result);
    }
}

TEST(ValidateFaithfulMarkdown, PassesExactlyWhenSpokenCharactersAreConserved) {
    const std::string transcript = "今天他讲了三点 第一是3.5倍的增长 第二是成本";
    struct Case {
        const char* name;
        std::string markdown;
        // No value and an empty string have the same effect in these cases: no title line is
        // removed, so the words of a level-1 heading count as added text.
        std::optional<std::string> title;
        // When true, level-2 and level-3 heading lines are left out of the comparison. Four hashes
        // do not make such a heading, so 三点 after them still counts as two added characters.
        bool allow_sections;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"punctuation, breaks and spaces added",
         "今天，他讲了三点。\n\n第一是 3.5 倍的增长；\r\n第二是“成本”！",
         {},
         false,
         PASSES},
        {"placeholders and bold added",
         "今天他讲了三点\n\n<!-- IMG: 讲台 -->\n\n第一是**3.5倍**的增长第二是成本",
         {},
         false,
         PASSES},
        {"one character replaced", "今天她讲了三点第一是3.5倍的增长第二是成本", {}, false, CHANGED},
        {"two words swapped", "今天他讲了三点第二是成本第一是3.5倍的增长", {}, false, CHANGED},
        {"a character dropped", "今天他讲了三点第一是3.5倍的增长第二是成", {}, false, CHANGED},
        {"a character added", "今天他讲了三点第一是3.5倍的增长第二是成本啊", {}, false, CHANGED},
        {"full-width tilde added is spoken",
         "今天他讲了三点～第一是3.5倍的增长第二是成本",
         {},
         false,
         CHANGED},
        {"section heading not allowed",
         "## 三点\n今天他讲了三点第一是3.5倍的增长第二是成本",
         {},
         false,
         CHANGED},
        {"section heading allowed",
         "## 三点\n今天他讲了三点\n\n### 增长\n第一是3.5倍的增长\n### 成本\n第二是成本",
         {},
         true,
         PASSES},
        {"four hashes are spoken even when sections are allowed",
         "#### 三点\n今天他讲了三点第一是3.5倍的增长第二是成本",
         {},
         true,
         CHANGED},
        {"generated title removed", "# 增长与成本\n\n今天他讲了三点第一是3.5倍的增长第二是成本", "增长与成本",
         false, PASSES},
        {"title without naming it",
         "# 增长与成本\n\n今天他讲了三点第一是3.5倍的增长第二是成本",
         {},
         false,
         CHANGED},
        {"empty title removes nothing", "# 增长\n今天他讲了三点第一是3.5倍的增长第二是成本", "", false,
         CHANGED},
        {"title line with more words", "# 增长与成本 之谈\n\n今天他讲了三点第一是3.5倍的增长第二是成本",
         "增长与成本", false, CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text(
                      [&] { validate_faithful_markdown(transcript, c.markdown, c.title, c.allow_sections); }),
                  c.error);
    }
    EXPECT_THROW(validate_faithful_markdown("他", "她"), ClipwellError);
}

// A run of level-3 headings ends at the next level-2 or at the end of the list, hence both {2, 3,
// 2} and {2, 3} as runs of one. A missing level-2 takes precedence: {3, 2} reports that and not
// the lone level-3.
TEST(ValidateSectionHierarchy, LevelThreeNeedsALevelTwoAndACompanion) {
    struct Case {
        const char* name;
        std::vector<int> levels;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"none", {}, PASSES},
        {"two level-2", {2, 2}, PASSES},
        {"pair of level-3 between level-2", {2, 3, 3, 2}, PASSES},
        {"three level-3 at the end", {2, 3, 3, 3}, PASSES},
        {"lone level-3 at the end", {2, 3}, LONE_THREE},
        {"lone level-3 before a level-2", {2, 3, 2}, LONE_THREE},
        {"level-3 first", {3, 2}, THREE_FIRST},
        {"level-3 first even in pairs", {3, 3, 2}, THREE_FIRST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] { _validate_section_hierarchy(c.levels); }), c.error);
    }
}

std::string spoken_chars(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "字";
    return text;
}

TEST(ValidateMarkdownStructure, ChecksPrimarySectionsHierarchyAndBoldInOrder) {
    const std::string transcript =
        spoken_chars(195) + "，。 " + "甲乙丙丁戊";  // exactly 200 spoken characters
    // The 195 fillers plus 甲乙丙丁戊 make 200, as the comma, full stop and space count for nothing.
    // ASSERT stops the test if the threshold moves, because the table needs a transcript just long
    // enough to be checked.
    ASSERT_EQ(code_point_count(normalize_spoken_content(transcript)), STRUCTURED_MARKDOWN_MIN_CHARS);
    struct Case {
        const char* name;
        std::string markdown;
        bool require_primary;
        const char* error;
    };
    // Bold needs two characters and no space next to either mark. 甲 alone in bold is too short,
    // yet 甲 and 乙 each in bold pass together, because a match can open at the first mark and close
    // at the last. Where a text has two faults, the order of the checks decides the message:
    // hierarchy comes before bold.
    const std::vector<Case> cases = {
        {"complete", "# 题\n\n## 一\n\n**甲乙**丙\n\n## 二\n\n丁", true, PASSES},
        {"complete body without primary", "## 一\n\n### 甲\n\n### 乙\n\n**甲乙**丙", false, PASSES},
        {"no primary", "## 一\n\n**甲乙**丙", true, PRIMARY},
        {"two primaries", "# 题\n# 题二\n## 一\n**甲乙**", true, PRIMARY},
        {"primary needs a non-space after the marks", "#题\n## 一\n**甲乙**", true, PRIMARY},
        {"primary after a lone carriage return is no line start", "x\r# 题\n## 一\n**甲乙**", true, PRIMARY},
        {"primary with a tab", "#\t题\n## 一\n**甲乙**", true, PASSES},
        {"body with a primary", "# 题\n## 一\n**甲乙**", false, NO_PRIMARY},
        {"no sections", "# 题\n\n**甲乙**丙", true, NO_SECTIONS},
        {"four hashes are no section", "# 题\n#### 四\n**甲乙**", true, NO_SECTIONS},
        {"lone level-3", "# 题\n## 一\n### 甲\n**甲乙**", true, LONE_THREE},
        {"level-3 first", "# 题\n### 甲\n### 乙\n## 一\n**甲乙**", true, THREE_FIRST},
        {"hierarchy before bold", "# 题\n### 甲\n丙", true, THREE_FIRST},
        {"no bold", "# 题\n## 一\n甲乙", true, NO_BOLD},
        {"single-character bold", "# 题\n## 一\n**甲**乙", true, NO_BOLD},
        {"space inside the opening mark", "# 题\n## 一\n** 甲乙**", true, NO_BOLD},
        {"space inside the closing mark", "# 题\n## 一\n**甲乙 **", true, NO_BOLD},
        {"two-character bold", "# 题\n## 一\n**甲乙**", true, PASSES},
        {"a match may run across spans", "# 题\n## 一\n**甲** **乙**", true, PASSES},
        {"bold across a line feed", "# 题\n## 一\n**甲\n乙**", true, PASSES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] { validate_markdown_structure(transcript, c.markdown, c.require_primary); }),
                  c.error);
    }
}

TEST(ValidateMarkdownStructure, ShortTranscriptAcceptsAnyStructure) {
    // One character below the threshold: 199 fillers, with nothing added by the full stop, line
    // feed or placeholder. The nine characters of the description would take the count past 200 if
    // they were included.
    const std::string transcript = spoken_chars(199) + "。\n<!-- IMG: 很长很长的描述不算 -->";
    for (const bool require_primary : {true, false}) {
        SCOPED_TRACE(require_primary ? "primary heading required" : "primary heading optional");
        EXPECT_EQ(error_text([&] {
                      validate_markdown_structure(transcript, "没有标题也没有加粗", require_primary);
                  }),
                  PASSES);
        EXPECT_EQ(error_text([&] {
                      validate_markdown_structure(transcript, "# 一\n# 二\n### 三", require_primary);
                  }),
                  PASSES);
    }
}

}  // namespace
}  // namespace clipwell
