/*
 * Drives the polish stage against a local chat service that gives queued answers in order, and
 * checks the requests sent, the retry lines printed and the drafts written. A run first asks for
 * an article plan; for a long transcript it then asks for a format plan. Each of the two has five
 * attempts, and a refused answer sends its reason back with the next one. A call that brings no
 * content at all ends the run. Some tests go on through assemble_markdown and cmark, to see what a
 * reader of the result is shown.
 */
#include <cmark.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "chat_stand_in.h"
#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/article_plan_internal.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/fidelity_internal.h"
#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/articles/polish.h"
#include "clipwell/articles/polish_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_polish_retry_message;

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::read_file;
using clipwell::testing::TempDir;
using namespace clipwell::testing;

const fs::path TESTDATA = ARTICLES_TESTDATA_DIR;
// Short enough that the stage asks for no format plan, so a good plan answer is the only request.
// It holds the mark 。 twice, which a later test uses as an anchor that is not unique.
const std::string SHORT_TRANSCRIPT = "今天聊聊怎么冲咖啡。\n我们下期再见。";

// images and tags are pasted in as raw JSON, so a test can hand over malformed or surprising
// lists. The default tags repeat 咖啡 with spaces around it; trimming and removing doubles leaves 咖啡
// and 手冲.
std::string plan_answer(const std::string& images, const std::string& tags = R"(["咖啡","手冲"," 咖啡 "])") {
    return R"({"title":"在家冲好一杯手冲咖啡","description":"讲清家庭手冲的关键变量。","tags":)" + tags +
           R"(,"category":"生活","images":)" + images + "}";
}

// Runs polish_article against `service`, with standard output captured into `printed`.
Article polish(ChatStandIn& service, PolishRequest request, std::string* printed = nullptr) {
    // The client lives until this function returns, so its address is put into the function's own
    // copy of the request.
    ChatClient client(service.base_url(), TEST_API_KEY);
    request.client = &client;
    request.config.article_model = "qwen-test";
    ::testing::internal::CaptureStdout();
    // Google Test allows one capture of standard output at a time, so it has to be ended on the
    // throwing path too; otherwise the next call would abort. The text is handed over before the
    // exception goes on, for the tests that read both.
    try {
        Article article = polish_article(request);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return article;
    } catch (...) {
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        throw;
    }
}

Json message(const char* role, const std::string& content) {
    return {{"role", role}, {"content", content}};
}

TEST(PolishArticle, ShortTranscriptNeedsOneRequestAndWritesBothDrafts) {
    TempDir work;
    ChatStandIn service({chat_answer(plan_answer(R"([{"after":"怎么冲咖啡。","description":"一杯咖啡"}])"))});
    const Article article = polish(service, {.transcript = SHORT_TRANSCRIPT,
                                             .video_title = "视频",
                                             .work_dir = work / "a" / "b",
                                             .image_count = 1});
    EXPECT_EQ(service.requests().size(), 1u);
    // The placeholder follows its anchor as a paragraph of its own, and the title becomes the
    // level-1 heading.
    EXPECT_EQ(article.markdown,
              "# 在家冲好一杯手冲咖啡\n\n今天聊聊怎么冲咖啡。\n\n<!-- IMG: 一杯咖啡 -->\n\n我们下期再见。");
    // Two-space indent, Chinese left unescaped and a line feed at the end; the Markdown draft gets
    // that last line feed too, while article.markdown has none.
    EXPECT_EQ(read_file(work / "a" / "b" / "article.draft.json"),
              "{\n"
              "  \"title\": \"在家冲好一杯手冲咖啡\",\n"
              "  \"description\": \"讲清家庭手冲的关键变量。\",\n"
              "  \"tags\": [\n"
              "    \"咖啡\",\n"
              "    \"手冲\"\n"
              "  ],\n"
              "  \"category\": \"生活\",\n"
              "  \"markdown\": \"# 在家冲好一杯手冲咖啡\\n\\n今天聊聊怎么冲咖啡。\\n\\n<!-- IMG: 一杯咖啡 "
              "-->\\n\\n我们下期再见。\"\n"
              "}\n");
    EXPECT_EQ(read_file(work / "a" / "b" / "article.draft.md"),
              "# 在家冲好一杯手冲咖啡\n\n今天聊聊怎么冲咖啡。\n\n<!-- IMG: 一杯咖啡 -->\n\n我们下期再见。\n");
}

TEST(PolishArticle, OverridesReplaceTagsAndCategoryAndAnEmptyOneKeepsTheModels) {
    TempDir work;
    // One answer for each run. The first has no tags of its own, so the tags found afterwards come
    // from the override.
    ChatStandIn service({chat_answer(plan_answer("[]", "[]")), chat_answer(plan_answer("[]"))});
    const Article overridden = polish(service, {.transcript = SHORT_TRANSCRIPT,
                                                .work_dir = work.path(),
                                                .category_override = "美食",
                                                .tags_override = {{"乙", "甲"}}});
    EXPECT_EQ(overridden.tags, (std::vector<std::string>{"乙", "甲"}));
    EXPECT_EQ(overridden.category, "美食");
    // The category override also fixes the category in the prompt; the tags override never reaches the model.
    const std::string prompt = service.messages()[0][1]["content"];
    EXPECT_NE(prompt.find("\n4. 分类固定为“美食”。\n"), std::string::npos);
    EXPECT_EQ(prompt.find("乙"), std::string::npos);

    // An empty string and an empty list are given here, as opposed to no value; both leave the
    // model's category and tags in place.
    const Article kept = polish(service, {.transcript = SHORT_TRANSCRIPT,
                                          .work_dir = work.path(),
                                          .category_override = "",
                                          .tags_override = std::vector<std::string>{}});
    EXPECT_EQ(kept.category, "生活");
    EXPECT_EQ(kept.tags, (std::vector<std::string>{"咖啡", "手冲"}));
    EXPECT_NE(read_file(work / "article.draft.json").find("\"category\": \"生活\""), std::string::npos);
}

TEST(PolishArticle, EmptyTagsAreWrittenAsAnEmptyArray) {
    EXPECT_EQ(
        article_draft_json(Article{"题", "述", {}, "类", "# 题\n\n正文"}),
        "{\n  \"title\": \"题\",\n  \"description\": \"述\",\n  \"tags\": [],\n  \"category\": \"类\",\n"
        "  \"markdown\": \"# 题\\n\\n正文\"\n}\n");
}

TEST(PolishArticle, RefusesBadInputBeforeAnyRequest) {
    // No answers are queued, and the last line confirms that no request went out: each refusal
    // comes before the network.
    ChatStandIn service({});
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = " \n\u3000"}); }),
              "转写稿为空，不能生成文章。");
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = "有内容", .image_count = -1}); }),
              "图片数量不能小于 0。");
    EXPECT_EQ(error_text([] { polish_article({.transcript = "有内容"}); }),
              "缺少 DASHSCOPE_API_KEY，请在 .env 中配置。");
    EXPECT_THROW(polish(service, {.transcript = "有内容", .cancel_check = [] { return true; }}),
                 DownloadCancelled);
    EXPECT_TRUE(service.requests().empty());
}

TEST(PolishArticle, FifthFailedPlanRaisesItsOwnMessageAndWritesNothing) {
    TempDir work;
    write_text_file(work / "article.draft.json", "earlier draft\n");
    // The answers fail one after the other: no JSON, an array, no image where one is wanted, an
    // anchor that occurs twice, and an array again. Were a sixth attempt made, there would be no
    // answer for it.
    ChatStandIn service({chat_answer("不是 JSON"), chat_answer("[]"), chat_answer(plan_answer("[]")),
                         chat_answer(plan_answer(R"([{"after":"。","description":"图"}])")),
                         chat_answer("[1]")});
    std::string printed;
    EXPECT_EQ(error_text([&] {
                  polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(), .image_count = 1},
                         &printed);
              }),
              "文章 JSON 必须是对象。");
    // A retry line is printed before attempts 2 to 5 and gives the reason the previous answer was
    // refused, so five failures make four lines and the fifth reason arrives as the exception. The
    // parser stops at the first byte of 不, and that cut character is shown as U+FFFD.
    EXPECT_EQ(printed,
              "[polish] 第 2/5 次尝试：文章模型没有返回有效 JSON：[json.exception.parse_error.101] parse "
              "error at line 1, "
              "column 1: syntax error while parsing value - invalid literal; last read: '\uFFFD'\n"
              "[polish] 第 3/5 次尝试：文章 JSON 必须是对象。\n"
              "[polish] 第 4/5 次尝试：文章模型规划了 0 张图，但要求 1 张。\n"
              "[polish] 第 5/5 次尝试：图片锚点在转写稿中不唯一：。\n");
    EXPECT_EQ(service.requests().size(), 5u);
    EXPECT_EQ(read_file(work / "article.draft.json"), "earlier draft\n");
    EXPECT_FALSE(fs::exists(work / "article.draft.md"));
}

TEST(PolishArticle, AnswerThatFailsToArriveEndsTheStageAtOnce) {
    TempDir work;
    // Two refused plans, then an HTTP 500, then a good plan that must stay unused: three requests
    // show that a failed call is not repeated the way a refused answer is.
    ChatStandIn service({chat_answer("[]"), chat_answer("[]"),
                         HttpResponse::json(R"({"error":{"message":"busy"}})", 500),
                         chat_answer(plan_answer("[]"))});
    std::string printed;
    EXPECT_EQ(error_text([&] {
                  polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path()}, &printed);
              }),
              R"(调用文章模型失败：HTTP Error 500: {"error":{"message":"busy"}})");
    EXPECT_EQ(
        printed,
        "[polish] 第 2/5 次尝试：文章 JSON 必须是对象。\n[polish] 第 3/5 次尝试：文章 JSON 必须是对象。\n");
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_FALSE(fs::exists(work / "article.draft.json"));
}

// What a reader of the Markdown is shown: the reference parser's HTML without its tags (alt texts, link
// targets and comments are inside tags).
std::string shown_text(const std::string& markdown) {
    // cmark returns a buffer from malloc, so free releases it. The option keeps raw HTML in the
    // output; without it cmark replaces raw HTML with a comment of its own, and the words of an
    // HTML block would be missing here.
    const std::unique_ptr<char, decltype(&std::free)> html(
        cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_UNSAFE), &std::free);
    static const Regex tags("<[^>]*>");
    std::string text = tags.replace(html.get(), "");
    // &amp; has to come last: spoken &lt; is rendered as &amp;lt; and must end as &lt;, but
    // replacing &amp; first would leave &lt; for a later step to turn into <.
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        text = Regex(entity).replace(text, character);
    }
    return text;
}

constexpr const char* GOOD_IMAGE = R"([{"after":"怎么冲咖啡。","description":"一杯咖啡"}])";

// A plan text that would carry words into the article, or its structure, is refused and asked for again with
// the reason; the article the run ends with shows none of those words.
TEST(PolishArticle, PlanTextsThatWouldBecomeProseAreAskedForAgain) {
    struct Case {
        const char* name;
        std::string answer;
        std::string reason;
    };
    const std::string title_rule =
        "文章 JSON 的 title 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。";
    // The doubled backslash in a caller's title reaches the service as a JSON escape, so the
    // answer stays valid JSON and the line break appears only once it is parsed.
    const auto retitled = [](const std::string& title) {
        std::string answer = plan_answer(GOOD_IMAGE);
        return answer.replace(answer.find("在家冲好一杯手冲咖啡"), std::string("在家冲好一杯手冲咖啡").size(),
                              title);
    };
    // The replaced 6 bytes in the category case are 生活, two characters of three bytes each in
    // UTF-8. The bold title passes the one-line rule and is caught by looking at the rendered
    // Markdown, hence its different reason.
    const std::vector<Case> cases = {
        {"a title with a line break and a sentence", retitled("冲咖啡\\n偷偷加的一句话"), title_rule},
        {"a title with a carriage return", retitled("冲咖啡\\r偷偷加的一句话"), title_rule},
        {"a title holding a placeholder", retitled("冲咖啡<!-- IMG: 偷偷加的一句话 -->"), title_rule},
        {"a title a reader sees as bold", retitled("**偷偷加的一句话**"),
         "文章按 Markdown 显示时标题里出现了程序不会写出的加粗；转写稿、标题和图片描述都只能显示为文字。"},
        {"a description that ends its placeholder",
         plan_answer(R"([{"after":"怎么冲咖啡。","description":"一杯 --> 偷偷加的一句话 <!-- IMG: 咖啡"}])"),
         "图片 description 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。"},
        {"a description broken by a line feed",
         plan_answer(R"([{"after":"怎么冲咖啡。","description":"一杯\n偷偷加的一句话"}])"),
         "图片 description 必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。"},
        {"a category with a line break",
         plan_answer(GOOD_IMAGE).replace(plan_answer(GOOD_IMAGE).find("生活"), 6, "生活\\n偷偷加的一句话"),
         "文章 JSON 的 category 不能包含换行。"},
        {"a tag with a line break", plan_answer(GOOD_IMAGE, R"(["咖啡\n偷偷加的一句话"])"),
         "文章 JSON 的 tags 不能包含换行。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ChatStandIn service({chat_answer(c.answer), chat_answer(plan_answer(GOOD_IMAGE))});
        std::string printed;
        const Article article = polish(
            service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(), .image_count = 1}, &printed);
        EXPECT_EQ(printed, "[polish] 第 2/5 次尝试：" + c.reason + "\n");
        ASSERT_EQ(service.messages().size(), 2u);
        // The second request repeats the system message and the prompt; its third message carries
        // the reason for the refusal.
        EXPECT_EQ(service.messages()[1][2]["content"], _polish_retry_message(c.reason, 1, 1));
        EXPECT_EQ(article.title, "在家冲好一杯手冲咖啡");
        // The refused texts share the word 偷偷, so one search of the shown draft covers each case.
        EXPECT_EQ(shown_text(read_file(work / "article.draft.md")).find("偷偷"), std::string::npos);
    }
}

// Descriptions are not spoken, and no description can close its image link: it stays the alt text, whole.
TEST(PolishArticle, ADescriptionIsOnlyEverTheAltText) {
    TempDir work;
    // The text tries to close the alt text, supply its own target, put words into the prose and
    // open another image.
    const std::string description = "](images/01.png) 偷偷加的一句话 ![";
    ChatStandIn service(
        {chat_answer(plan_answer(R"([{"after":"怎么冲咖啡。","description":")" + description + R"("}])"))});
    const Article article =
        polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(), .image_count = 1});
    write_text_file(work / "transcript.txt", SHORT_TRANSCRIPT + "\n");
    fs::create_directories(work / "images");
    write_text_file(work / "images" / "01.png", "png");
    const std::string text = assemble_markdown(article, VideoMetadata(), work.path());
    // Escaped punctuation keeps the brackets as characters, so the link ends at the one written by
    // the program: images/01.png.
    EXPECT_NE(text.find("![\\]\\(images\\/01\\.png\\) 偷偷加的一句话 \\!\\[](images/01.png)"),
              std::string::npos);
    // The opening --- stands at the very start with no line feed before it, so this find lands on
    // the closing one and leaves out the front matter.
    EXPECT_EQ(shown_text(text.substr(text.find("\n---\n"))).find("偷偷"), std::string::npos);
}

// Spoken lines that CommonMark would read as lists, headings, quotations, HTML, links or entities come out of
// the whole road as the words they are.
TEST(PolishArticle, SpokenTextIsNeverReadAsStructure) {
    TempDir work;
    // Each line opens with, or contains, something CommonMark acts on. The last one matters by its
    // place: === under a line of text would make that line a heading.
    const std::vector<std::string> lines = {"1. 首先要早起",
                                            "- 其次是喝水",
                                            "# 再次是运动",
                                            "> 然后读一页书",
                                            "<b>最后</b>睡个**好觉**",
                                            "[详情](看主页)和&amp;符号",
                                            "==="};
    std::string transcript;
    for (const auto& line : lines) transcript += line + "\n";
    transcript = strip(transcript);
    ChatStandIn service({chat_answer(plan_answer(R"([{"after":"然后读一页书","description":"书"}])"))});
    const Article article =
        polish(service, {.transcript = transcript, .work_dir = work.path(), .image_count = 1});
    write_text_file(work / "transcript.txt", transcript + "\n");
    fs::create_directories(work / "images");
    write_text_file(work / "images" / "01.png", "png");
    const std::string text = assemble_markdown(article, VideoMetadata(), work.path());
    const std::string body = text.substr(text.find("\n---\n") + 5);
    const std::string shown = shown_text(body);
    for (const auto& line : lines) EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    const std::unique_ptr<char, decltype(&std::free)> html(
        cmark_markdown_to_html(body.data(), body.size(), CMARK_OPT_UNSAFE), &std::free);
    const std::string rendered = html.get();
    for (const char* tag : {"<ol", "<ul", "<h2", "<blockquote", "<b>", "<a ", "<strong", "<code"}) {
        EXPECT_EQ(rendered.find(tag), std::string::npos) << tag;
    }
    // The first and the last position being the same means no spoken line added another level-1
    // heading; # 再次是运动 would do so if it were not escaped.
    EXPECT_EQ(rendered.find("<h1"), rendered.rfind("<h1")) << "the title is the only level-1 heading";
}

// ---- the realistic transcript: about 2,700 characters of a talk on home coffee brewing, one segment a line
// ----

std::string coffee_transcript() {
    return strip(read_file(TESTDATA / "transcript_zh.txt"));
}

// Wrapped in a Markdown code fence, as a model may answer; the parser has to take the JSON out of
// it. The tag 手冲咖啡 comes twice, once with spaces.
const std::string COFFEE_PLAN =
    "```json\n" +
    plan_answer(R"([{"after":"怎么冲一杯好喝的手冲咖啡","description":"主持人端着一杯手冲咖啡"},)"
                R"({"after":"让上下的浓度均匀，然后倒进杯子里","description":"把咖啡倒进杯子"}])",
                R"(["手冲咖啡","咖啡豆","研磨"," 手冲咖啡 "])") +
    "\n```";

// before and paragraphs name places in the body by labels such as L9, and a label the body does
// not have is refused. The two level-3 headings stand side by side, as a single one is refused.
// The last bold phrase is not in the body and is dropped without failing the plan, because others
// remain.
const std::string COFFEE_FORMAT =
    R"({"headings":[)"
    R"({"level":2,"before":"L9","title":"选豆决定上限"},{"level":2,"before":"L18","title":"研磨决定提取"},)"
    R"({"level":2,"before":"L30","title":"水、水温与粉水比"},{"level":3,"before":"L35","title":"水温"},)"
    R"({"level":3,"before":"L39","title":"粉水比"},{"level":2,"before":"L45","title":"冲煮流程"},)"
    R"({"level":2,"before":"L63","title":"根据味道调整"},{"level":2,"before":"L73","title":"器具的选择"},)"
    R"({"level":2,"before":"L87","title":"常见误区"},{"level":2,"before":"L94","title":"写在最后"}],)"
    R"("paragraphs":["L1","L3","L5","L16","L23","L28","L33","L48","L54","L59","L67","L70","L90","L92","L98"],)"
    R"("bold":["研磨的均匀度","先定比例，再调研磨","现磨现冲","一比十五到一比十六","不在正文里的短语"]})";

TEST(PolishArticle, RealisticTranscriptEndToEnd) {
    const std::string transcript = coffee_transcript();
    ASSERT_GT(code_point_count(transcript), 2500u);
    TempDir work;
    const std::string lone_level_three =
        R"({"headings":[{"level":2,"before":"L9","title":"选豆"},{"level":3,"before":"L18","title":"研磨"}],)"
        R"("paragraphs":[],"bold":["现磨现冲"]})";
    // Three plan answers, then two format answers. The first names an anchor that is not in the
    // transcript, the second gives 1 image where 2 are wanted, the third passes; the first format
    // plan fails for its lone level-3 heading.
    ChatStandIn service({
        chat_answer(plan_answer(
            R"([{"after":"不存在的锚点","description":"a"},{"after":"手冲","description":"b"}])")),
        chat_answer(plan_answer(R"([{"after":"怎么冲一杯好喝的手冲咖啡","description":"a"}])")),
        chat_answer(COFFEE_PLAN),
        chat_answer(lone_level_three),
        chat_answer(COFFEE_FORMAT),
    });
    std::string printed;
    const Article article = polish(service,
                                   {.transcript = transcript,
                                    .video_title = "在家手冲咖啡入门",
                                    .work_dir = work.path(),
                                    .image_count = 2,
                                    .category_override = "美食"},
                                   &printed);

    // The format stage counts its attempts from the start again, so its first retry is number 2 of
    // 5.
    EXPECT_EQ(printed,
              "[polish] 第 2/5 次尝试：图片锚点不是转写稿中的原文：不存在的锚点\n"
              "[polish] 第 3/5 次尝试：文章模型规划了 1 张图，但要求 2 张。\n"
              "[format] 第 2/5 次尝试：单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。\n");

    // Each request is the system message, the prompt and, from the second attempt on, the latest retry text
    // only.
    const std::string plan_prompt = _article_prompt(transcript, "在家手冲咖啡入门", 2, std::string("美食"));
    // The format prompt is built from the accepted plan, so the test parses the same answer to
    // rebuild it.
    const Article plan = parse_article_plan(COFFEE_PLAN, transcript, 2);
    const std::string format_prompt = _format_article_prompt(plan.title, _layout_anchors(plan.markdown));
    const std::vector<Json> expected = {
        {message("system", ARTICLE_SYSTEM_PROMPT), message("user", plan_prompt)},
        {message("system", ARTICLE_SYSTEM_PROMPT), message("user", plan_prompt),
         message("user", _polish_retry_message("图片锚点不是转写稿中的原文：不存在的锚点", 1, 2))},
        {message("system", ARTICLE_SYSTEM_PROMPT), message("user", plan_prompt),
         message("user", _polish_retry_message("文章模型规划了 1 张图，但要求 2 张。", 2, 2))},
        {message("system", FORMAT_SYSTEM_PROMPT), message("user", format_prompt)},
        {message("system", FORMAT_SYSTEM_PROMPT), message("user", format_prompt),
         message("user", _format_retry_message(
                             "单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。", 1))},
    };
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), expected.size());
    // The body is compared as text after building it with chat_request_body, so message order,
    // roles and model all have to match.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        ChatRequest sent{.model = "qwen-test"};
        for (const auto& m : expected[i]) sent.messages.push_back({m["role"], m["content"]});
        EXPECT_EQ(requests[i].body, chat_request_body(sent));
        EXPECT_EQ(requests[i].header("authorization"), std::string("Bearer ") + TEST_API_KEY);
    }
    // One client, one kept-alive connection for the whole run.
    EXPECT_EQ(service.connections(), 1u);

    // The drafts, byte for byte; the body still holds exactly the transcript's spoken characters.
    const std::string draft_json = read_file(work / "article.draft.json");
    const std::string draft_md = read_file(work / "article.draft.md");
    EXPECT_EQ(draft_json, read_file(TESTDATA / "article.draft.json"));
    EXPECT_EQ(draft_md, read_file(TESTDATA / "article.draft.md"));
    EXPECT_EQ(parse_article_json(draft_json), article);
    EXPECT_EQ(article.category, "美食");
    EXPECT_EQ(article.tags, (std::vector<std::string>{"手冲咖啡", "咖啡豆", "研磨"}));
    // Title and section headings were added by the program, so they are taken out first;
    // normalizing then removes what formatting adds, such as bold marks and paragraph breaks.
    EXPECT_EQ(normalize_spoken_content(
                  _strip_section_headings(_strip_generated_title(article.markdown, article.title))),
              normalize_spoken_content(transcript));
    EXPECT_EQ(find_image_placeholders(article.markdown),
              (std::vector<std::string>{"主持人端着一杯手冲咖啡", "把咖啡倒进杯子"}));
    // The key goes out in the request header and must not appear in drafts or printed lines.
    for (const auto& text : {draft_json, draft_md, printed})
        EXPECT_EQ(text.find(TEST_API_KEY), std::string::npos);
}

TEST(PolishArticle, AWaitingRequestIsReportedUnderItsOwnStage) {
    TempDir work;
    ChatStandIn service({chat_answer(COFFEE_PLAN), chat_answer(COFFEE_FORMAT)});
    ChatClient client(service.base_url(), TEST_API_KEY);
    std::vector<std::string> ended;
    client.set_wait_observer([&](const std::string& label, std::chrono::milliseconds, bool finished) {
        // Calls with finished unset are left out, which leaves one label for each request.
        if (finished) ended.push_back(label);
    });
    polish_article(
        {.transcript = coffee_transcript(), .work_dir = work.path(), .image_count = 2, .client = &client});
    EXPECT_EQ(ended, (std::vector<std::string>{"polish", "format"}));
}

TEST(PolishArticle, FormatPlanFailingFiveTimesRaisesTheFifthError) {
    TempDir work;
    write_text_file(work / "article.draft.json", "earlier draft\n");
    const std::string no_bold =
        R"({"headings":[{"level":2,"before":"L9","title":"选豆"}],"paragraphs":[],"bold":[]})";
    // L999 lies beyond the labels of this body, so before is refused although it has the right
    // form.
    const std::string bad_anchor =
        R"({"headings":[{"level":2,"before":"L999","title":"选豆"}],"paragraphs":[],"bold":["x"]})";
    // A phrase that is not in the body is dropped, which leaves the body without bold.
    const std::string dropped_bold =
        R"({"headings":[{"level":2,"before":"L9","title":"选豆"}],"paragraphs":[],"bold":["不在正文里"]})";
    // One good plan, then five format answers that all fail. The plan is not asked for again,
    // hence 1 + 5 = 6 requests.
    ChatStandIn service({chat_answer(plan_answer("[]")), chat_answer(no_bold), chat_answer(bad_anchor),
                         chat_answer(dropped_bold), chat_answer(no_bold), chat_answer(dropped_bold)});
    std::string printed;
    EXPECT_EQ(error_text([&] {
                  polish(service, {.transcript = coffee_transcript(), .work_dir = work.path()}, &printed);
              }),
              "文章排版缺少加粗，请强调原文中的关键概念。");
    EXPECT_EQ(printed,
              "[format] 第 2/5 次尝试：排版 JSON 缺少 bold。\n"
              "[format] 第 3/5 次尝试：排版 heading 必须包含合法的 level、before 和 title。\n"
              "[format] 第 4/5 次尝试：文章排版缺少加粗，请强调原文中的关键概念。\n"
              "[format] 第 5/5 次尝试：排版 JSON 缺少 bold。\n");
    EXPECT_EQ(service.requests().size(), 6u);
    EXPECT_EQ(read_file(work / "article.draft.json"), "earlier draft\n");
}

// A heading title that holds a placeholder would be an image the plan never had: the format plan is refused
// and asked for again, and the article keeps the planned images only.
TEST(PolishArticle, AHeadingHoldingAPlaceholderIsAskedForAgain) {
    TempDir work;
    std::string smuggling = COFFEE_FORMAT;
    // Only the heading title changes; the rest stays a plan that passes, so the refusal has this
    // one cause.
    smuggling.replace(smuggling.find("选豆决定上限"), std::string("选豆决定上限").size(),
                      "选豆<!-- IMG: 偷偷加的图 -->");
    ChatStandIn service({chat_answer(COFFEE_PLAN), chat_answer(smuggling), chat_answer(COFFEE_FORMAT)});
    std::string printed;
    const Article article = polish(
        service, {.transcript = coffee_transcript(), .work_dir = work.path(), .image_count = 2}, &printed);
    const std::string reason = "排版标题必须是一行文字，不能包含换行、控制字符或注释标记（<!--、-->）。";
    EXPECT_EQ(printed, "[format] 第 2/5 次尝试：" + reason + "\n");
    ASSERT_EQ(service.messages().size(), 3u);
    EXPECT_EQ(service.messages()[2][2]["content"], _format_retry_message(reason, 1));
    EXPECT_EQ(find_image_placeholders(article.markdown),
              (std::vector<std::string>{"主持人端着一杯手冲咖啡", "把咖啡倒进杯子"}));
    EXPECT_EQ(read_file(work / "article.draft.md"), read_file(TESTDATA / "article.draft.md"));
}

// The guard behind the heading rule: whatever way a formatted body comes to hold other placeholders than the
// plan's, it is refused.
TEST(PolishArticle, FormattingMustKeepThePlansPlaceholders) {
    const std::string body = "第一段。\n\n<!-- IMG: 甲 -->\n\n第二段。";
    const std::string reason = "排版后的图片占位符与文章计划不一致；标题和加粗都不能包含图片占位符。";
    const auto with_heading = [&](const std::string& title) {
        return apply_markdown_format_plan(body, {{2, 0, title}}, {}, {});
    };
    EXPECT_EQ(error_text([&] { detail::_require_plan_placeholders({"甲"}, with_heading("开场")); }),
              "(no error)");
    // 甲 is still there, but 乙 comes before it: an added placeholder is refused even when the
    // planned one is kept.
    EXPECT_EQ(
        error_text([&] { detail::_require_plan_placeholders({"甲"}, with_heading("开场<!-- IMG: 乙 -->")); }),
        reason);
    EXPECT_EQ(
        error_text([&] { detail::_require_plan_placeholders({"甲"}, with_heading("<!-- IMG: 乙 -->开场")); }),
        reason);
    // The number matches here and the description does not, so counting alone would not be enough.
    EXPECT_EQ(error_text([&] { detail::_require_plan_placeholders({"乙"}, body); }), reason);
}

TEST(PolishArticle, FormatAnswerThatFailsToArriveEndsTheStageWithoutAskingForAnotherPlan) {
    TempDir work;
    // A blank answer is treated like a call that failed and not like a poor plan: the run ends at
    // once, nothing is printed, and neither stage is asked again.
    ChatStandIn service({chat_answer(plan_answer("[]")), chat_answer("   ")});
    std::string printed;
    EXPECT_EQ(error_text([&] {
                  polish(service, {.transcript = coffee_transcript(), .work_dir = work.path()}, &printed);
              }),
              "文章模型返回了空内容。");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace clipwell
