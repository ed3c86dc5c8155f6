/*
 * Follows an article plan from the prompt sent to the model to the finished Markdown body. The
 * prompt asks for anchors copied from the transcript; the parser strips a code fence, reads the
 * JSON, checks the fields and then places an image placeholder after each anchor in the program's
 * own copy of the text. A stored draft takes a second entry point that expects the Markdown
 * ready-made and applies the same one-line rule to its title. Error texts are compared in full, so
 * a changed message shows up here.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/answer_json.h"
#include "clipwell/articles/answer_json_internal.h"
#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/article_plan_internal.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/foundation/errors.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_strip_json_fence;

using clipwell::testing::error_text;

constexpr const char* PASSES = "(no error)";

TEST(ArticlePrompt, IsTheExactTextWithImagesAndCategory) {
    // The whole prompt is compared, so a change to a single character fails. The image count goes
    // into rule 2 and the category into rule 4, while the transcript keeps its line breaks between
    // the triple quotes.
    EXPECT_EQ(_article_prompt("第一行\n第二行", "视频 标题", 2, std::string("科技")),
              "视频标题：视频 标题\n"
              "视频转写稿：\n"
              "\"\"\"\n"
              "第一行\n第二行\n"
              "\"\"\"\n"
              "\n"
              "要求：\n"
              "1. 不要返回、复述或改写转写稿，程序会直接使用原文生成正文。\n"
              "2. images 必须包含 2 项；每项的 after 是转写稿中仅出现一次的连续原文锚点，description 是 30 "
              "字内截图画面描述。\n"
              "3. after 必须逐字复制自转写稿，不得包含换行，不得重复使用同一锚点。\n"
              "4. 分类固定为“科技”。\n"
              "5. 只输出 JSON，不要输出 Markdown 代码围栏：\n"
              "{\"title\":\"文章标题\",\"description\":\"80字内摘要\",\"tags\":[\"3至6个标签\"],\"category\":"
              "\"分类\","
              "\"images\":[{\"after\":\"唯一原文锚点\",\"description\":\"截图画面描述\"}]}");
}

TEST(ArticlePrompt, WithoutImagesOrCategory) {
    // An empty category means the same as none: both make rule 4 ask for a suggestion. A count of
    // zero makes rule 2 demand an empty array, though the sample JSON at the end still shows an
    // image.
    for (const auto& category : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(category ? "category \"" + *category + "\"" : std::string("no category"));
        const std::string prompt = _article_prompt("稿", "题", 0, category);
        EXPECT_NE(prompt.find("\n2. images 必须是空数组。\n"), std::string::npos);
        EXPECT_NE(prompt.find("\n4. 给出一个 4 字内的建议分类。\n"), std::string::npos);
        EXPECT_TRUE(prompt.ends_with("截图画面描述\"}]}"));
    }
}

TEST(StripJsonFence, RemovesOnlyAFenceOnBothEnds) {
    struct Case {
        const char* name;
        std::string content;
        std::string result;
    };
    // A fence open at one end stays untouched, so the JSON reader later reports it instead of a
    // half-stripped text slipping through. The language tag may be in capitals or absent, and the
    // trimming covers the ideographic space.
    const std::vector<Case> cases = {
        {"plain", "  {\"a\":1}\n", "{\"a\":1}"},
        {"json fence", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"capital JSON fence", "\n```JSON\r\n {\"a\":1} \n```\n", "{\"a\":1}"},
        {"bare fence", "```{\"a\":1}```", "{\"a\":1}"},
        {"opened but not closed", "```json\n{\"a\":1}", "```json\n{\"a\":1}"},
        {"closed but not opened", "{\"a\":1}\n```", "{\"a\":1}\n```"},
        {"ideographic space after the fence", "```json\u3000{}\u3000```", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_strip_json_fence(c.content), c.result);
    }
}

TEST(ParseAnswerJson, RefusesDeepNestingAndNamesTheReadersFault) {
    EXPECT_EQ(parse_answer_json("```json\n{\"a\":[1]}\n```", "x")["a"][0], 1);
    // The caller's prefix comes first and the JSON library's own text follows. The input has five
    // characters, so its end is reported at column 6.
    EXPECT_EQ(error_text([] { parse_answer_json("{\"a\":", "前缀："); }),
              "前缀：[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
              "parsing value - "
              "unexpected end of input; expected '[', '{', or a literal");
    // 300 nested arrays are refused with the fixed message, although the brackets balance; the 256
    // below are accepted.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_EQ(error_text([&] { parse_answer_json(deep, "前缀："); }),
              std::string("前缀：") + JSON_TOO_DEEP_MESSAGE);
    const std::string allowed = std::string(256, '[') + std::string(256, ']');
    EXPECT_NO_THROW(parse_answer_json(allowed, ""));
}

// The anchor cases depend on this wording: "向量数据库" occurs twice, "好好好" holds "好好" at two
// overlapping places, and the spaces at both ends must not reach the body.
const std::string TRANSCRIPT =
    "  大家好，今天聊聊向量数据库。向量数据库把文本变成向量。然后按距离检索。好好好，最后总结一下。  ";

// Images and tags are pasted in as raw JSON, so a case can pass values of the wrong type. The
// default tags contain a duplicate and a padded entry.
std::string plan(const std::string& images, const std::string& tags = R"(["数据库"," 向量 ","数据库"])") {
    return R"({"title":" 向量数据库入门 ","description":"一段简介","tags":)" + tags +
           R"(,"category":"技术","images":)" + images + "}";
}

TEST(ParseArticlePlan, BuildsTheBodyFromTheTranscript) {
    // The later anchor is listed first and padded with spaces. Anchors are trimmed before the
    // search, and placeholders go in by position in the transcript, so "开场" comes out ahead of
    // "检索示意".
    const Article article = parse_article_plan(
        "```json\n" +
            plan(
                R"([{"after":" 按距离检索。 ","description":"检索示意"},{"after":"今天聊聊","description":"开场"}])") +
            "\n```",
        TRANSCRIPT, 2);
    EXPECT_EQ(article.title, "向量数据库入门");
    EXPECT_EQ(article.description, "一段简介");
    // Three tags become two: " 向量 " is trimmed, and the second "数据库" is dropped while the first
    // keeps its place.
    EXPECT_EQ(article.tags, (std::vector<std::string>{"数据库", "向量"}));
    EXPECT_EQ(article.category, "技术");
    EXPECT_EQ(
        article.markdown,
        "大家好，今天聊聊\n\n<!-- IMG: 开场 -->\n\n向量数据库。向量数据库把文本变成向量。然后按距离检索。\n\n"
        "<!-- IMG: 检索示意 -->\n\n好好好，最后总结一下。");
    // The body has to pass the program's own fidelity check, so the added placeholders and
    // paragraph breaks must not count as changes to the spoken text.
    EXPECT_NO_THROW(validate_faithful_markdown(TRANSCRIPT, article.markdown));
    EXPECT_EQ(find_image_placeholders(article.markdown), (std::vector<std::string>{"开场", "检索示意"}));
}

TEST(ParseArticlePlan, AnchorsAtTheEndAndAtOneShortPosition) {
    // "总结一下。" and "一下。" end at the same place: both placeholders, ascending by description.
    const Article article = parse_article_plan(
        plan(R"([{"after":"总结一下。","description":"图B"},{"after":"一下。","description":"图A"}])"),
        TRANSCRIPT, 2);
    EXPECT_TRUE(article.markdown.ends_with("最后总结一下。\n\n<!-- IMG: 图A -->\n\n<!-- IMG: 图B -->"))
        << article.markdown;
    // With no images the transcript is still normalised: four line feeds become one paragraph
    // break.
    const Article none = parse_article_plan(plan("[]", "[]"), "甲\n\n\n\n乙", 0);
    EXPECT_EQ(none.markdown, "甲\n\n乙");
    EXPECT_TRUE(none.tags.empty());
}

TEST(ParseArticlePlan, RefusesFaultyPlansWithExactMessages) {
    struct Case {
        const char* name;
        std::string content;
        long long image_count;
        std::string error;
    };
    const std::string one_image = R"([{"after":"今天聊聊","description":"开场"}])";
    // The order of the checks shows in the messages: with the title missing, the bad images value
    // is never reported. An anchor is checked for line breaks before it is trimmed, so a trailing
    // line feed is refused, but duplicates are compared after trimming, so " 今天聊聊" repeats "今天聊聊".
    // Uniqueness counts overlapping matches: "好好" fits "好好好" at the first and the second
    // character, which a search that jumps past each hit would count once.
    const std::vector<Case> cases = {
        {"fence not closed", "```json\n" + plan("[]"), 0,
         "文章模型没有返回有效 JSON：[json.exception.parse_error.101] parse error at line 1, column 1: "
         "syntax error "
         "while parsing value - invalid literal; last read: '`'"},
        {"not an object", "[1]", 0, "文章 JSON 必须是对象。"},
        {"title missing before images checked", R"({"images":3})", 0, "文章 JSON 缺少有效字段：title"},
        {"blank description", R"({"title":"t","description":" ","category":"c","tags":[]})", 0,
         "文章 JSON 缺少有效字段：description"},
        {"category not text", R"({"title":"t","description":"d","category":1,"tags":[]})", 0,
         "文章 JSON 缺少有效字段：category"},
        {"tags missing", R"({"title":"t","description":"d","category":"c"})", 0,
         "文章 JSON 的 tags 必须是字符串数组。"},
        {"blank tag", plan("[]", R"(["a",""])"), 0, "文章 JSON 的 tags 必须是字符串数组。"},
        {"images missing with zero images", R"({"title":"t","description":"d","category":"c","tags":[]})", 0,
         "文章 JSON 的 images 必须是数组。"},
        {"too many images", plan(one_image), 0, "文章模型规划了 1 张图，但要求 0 张。"},
        {"too few images", plan("[]"), 2, "文章模型规划了 0 张图，但要求 2 张。"},
        {"image not an object", plan("[\"今天\"]"), 1, "文章 images 必须是对象数组。"},
        {"anchor ends with a line feed", plan(R"([{"after":"今天聊聊\n","description":"开场"}])"), 1,
         "每个图片计划必须包含无换行的 after 和非空 description。"},
        {"blank image description", plan(R"([{"after":"今天聊聊","description":"  "}])"), 1,
         "每个图片计划必须包含无换行的 after 和非空 description。"},
        {"repeated anchor",
         plan(R"([{"after":"今天聊聊","description":"a"},{"after":" 今天聊聊","description":"b"}])"), 2,
         "图片原文锚点重复：今天聊聊"},
        {"anchor not in the transcript", plan(R"([{"after":"明天聊聊","description":"a"}])"), 1,
         "图片锚点不是转写稿中的原文：明天聊聊"},
        {"anchor twice", plan(R"([{"after":"向量数据库","description":"a"}])"), 1,
         "图片锚点在转写稿中不唯一：向量数据库"},
        {"overlapping occurrences", plan(R"([{"after":"好好","description":"a"}])"), 1,
         "图片锚点在转写稿中不唯一：好好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text([&] { parse_article_plan(c.content, TRANSCRIPT, c.image_count); }), c.error);
    }
}

// A description or title is one line of Markdown: a line break would end its placeholder or heading and leave
// the rest as prose. Refused before any body is built, from a plan and from a stored draft alike.
TEST(ParseArticlePlan, PlanTextsThatBecomeLinesHoldOneLine) {
    const std::string description =
        "图片 description 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。";
    EXPECT_EQ(error_text([] {
                  parse_article_plan(plan(R"([{"after":"今天聊聊","description":"上\n下"}])"), TRANSCRIPT, 1);
              }),
              description);
    // The end marker of a comment would close the placeholder early and spill the rest into the
    // article.
    EXPECT_EQ(error_text([] {
                  parse_article_plan(plan(R"([{"after":"今天聊聊","description":"上 --> 下"}])"), TRANSCRIPT,
                                     1);
              }),
              description);
    // A plain "->" is harmless and stays. The trailing line feed is trimmed before the check,
    // unlike one in an anchor, which is refused.
    EXPECT_EQ(
        find_image_placeholders(
            parse_article_plan(plan(R"([{"after":"今天聊聊","description":" 上 -> 下\n"}])"), TRANSCRIPT, 1)
                .markdown),
        std::vector<std::string>{"上 -> 下"});
    EXPECT_EQ(
        error_text([] {
            // U+2028 is a line separator, so it counts as a line break although it is not a line
            // feed.
            parse_article_json(
                R"({"title":"题\u2028正文","description":"述","tags":[],"category":"类","markdown":"正文"})");
        }),
        "文章 JSON 的 title 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。");
}

// Spoken text that CommonMark would read as structure is escaped where the body is written; the anchors are
// still found in the transcript as spoken.
TEST(ParseArticlePlan, EscapesSpokenStructureInTheBody) {
    const std::string transcript = "1. 第一步 *打开*\n- 第二步 <b>保存</b>";
    const Article article =
        parse_article_plan(plan(R"([{"after":"第一步 *打开*","description":"图"}])"), transcript, 1);
    // The anchor with its bare asterisks is matched in the raw transcript, and escaping follows;
    // in the other order the search would miss it. The list markers "1." and "-", the asterisks
    // and "<" get a backslash, but ">" here does not.
    EXPECT_EQ(article.markdown, "1\\. 第一步 \\*打开\\*\n\n<!-- IMG: 图 -->\n\n\\- 第二步 \\<b>保存\\</b>");
    // Normalising both sides has to give equal text, so escapes and placeholders must drop out of
    // the comparison.
    EXPECT_EQ(normalize_spoken_content(article.markdown), normalize_spoken_content(transcript));
}

TEST(ParseArticleJson, ReadsADraftBack) {
    const Article article = parse_article_json(
        R"({"title":"题","description":"述","tags":["a"," a ","b"],"category":"类","markdown":"\n# 题\n\n正文\n"})");
    // Tags are trimmed and made unique as in a plan. The Markdown loses its outer line feeds but
    // keeps its title heading.
    EXPECT_EQ(article, (Article{"题", "述", {"a", "b"}, "类", "# 题\n\n正文"}));
    EXPECT_EQ(error_text([] {
                  parse_article_json(R"({"title":"题","description":"述","tags":[],"category":"类"})");
              }),
              "文章 JSON 缺少有效字段：markdown");
    EXPECT_EQ(error_text([] { parse_article_json("\"x\""); }), "文章 JSON 必须是对象。");
    // Description and category are both missing; the message names the first one checked.
    EXPECT_EQ(error_text([] { parse_article_json(R"({"title":"题","tags":[],"markdown":"x"})"); }),
              "文章 JSON 缺少有效字段：description");
    // Markdown of nothing but blanks is reported in the same words as a missing field.
    EXPECT_EQ(error_text([] {
                  parse_article_json(
                      R"({"title":"题","description":"述","tags":[],"category":"类","markdown":" "})");
              }),
              "文章 JSON 缺少有效字段：markdown");
}

}  // namespace
}  // namespace clipwell
