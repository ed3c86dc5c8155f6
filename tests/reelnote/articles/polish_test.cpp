#include <gtest/gtest.h>

#include "chat_stand_in.h"
#include "reelnote/articles/article_plan.h"
#include "reelnote/articles/fidelity.h"
#include "reelnote/articles/format_plan.h"
#include "reelnote/articles/polish.h"
#include "reelnote/articles/polish_internal.h"
#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/text.h"
#include "test_support.h"

namespace reelnote {
namespace {

using ::reelnote::detail::_polish_retry_message;

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::read_file;
using clipwell::testing::TempDir;
using namespace reelnote::testing;

const fs::path TESTDATA = ARTICLES_TESTDATA_DIR;
// The phrase 怎么冲咖啡。 occurs once here, so it can serve as an image anchor; the full stop alone
// occurs twice, so it cannot.
const std::string SHORT_TRANSCRIPT = "今天聊聊怎么冲咖啡。\n我们下期再见。";

// Both arguments are raw JSON pasted into the answer, not values to be escaped. The default tags
// hold 咖啡 twice, once with blanks around it, so a result of two tags shows that tags are trimmed
// and duplicates dropped.
std::string plan_answer(const std::string& images, const std::string& tags = R"(["咖啡","手冲"," 咖啡 "])") {
    return R"({"title":"在家冲好一杯手冲咖啡","description":"讲清家庭手冲的关键变量。","tags":)" + tags +
           R"(,"category":"生活","images":)" + images + "}";
}

// Runs polish_article against `service`, with standard output captured into `printed`.
Article polish(ChatStandIn& service, PolishRequest request, std::string* printed = nullptr) {
    // The client lives until this function returns, and the request that points to it is this
    // function's own copy, so the pointer does not outlast it.
    ChatClient client(service.base_url(), TEST_API_KEY);
    request.client = &client;
    // The end-to-end test expects this model name in the body of each request.
    request.config.article_model = "qwen-test";
    ::testing::internal::CaptureStdout();
    // The capture has to end on both paths: googletest allows one capture of standard output at a
    // time, so one left open by an exception would abort the next call. The text is handed over
    // before rethrowing, so tests of failures can check it too.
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

// The JSON library reads a braced list of pairs that each start with a string as an object, so
// this gives a role and a content member.
Json message(const char* role, const std::string& content) { return {{"role", role}, {"content", content}}; }

// The work folder a/b does not exist yet, so this also shows that it is created. The placeholder
// goes in right after the anchor text as a paragraph of its own. The Markdown draft ends with a
// line feed that the markdown field of the JSON draft does not have.
TEST(PolishArticle, ShortTranscriptNeedsOneRequestAndWritesBothDrafts) {
    TempDir work;
    ChatStandIn service({chat_answer(plan_answer(R"([{"after":"怎么冲咖啡。","description":"一杯咖啡"}])"))});
    const Article article = polish(service, {.transcript = SHORT_TRANSCRIPT, .video_title = "视频",
                                             .work_dir = work / "a" / "b", .image_count = 1});
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(article.markdown, "# 在家冲好一杯手冲咖啡\n\n今天聊聊怎么冲咖啡。\n\n<!-- IMG: 一杯咖啡 -->\n\n我们下期再见。");
    EXPECT_EQ(read_file(work / "a" / "b" / "article.draft.json"),
              "{\n"
              "  \"title\": \"在家冲好一杯手冲咖啡\",\n"
              "  \"description\": \"讲清家庭手冲的关键变量。\",\n"
              "  \"tags\": [\n"
              "    \"咖啡\",\n"
              "    \"手冲\"\n"
              "  ],\n"
              "  \"category\": \"生活\",\n"
              "  \"markdown\": \"# 在家冲好一杯手冲咖啡\\n\\n今天聊聊怎么冲咖啡。\\n\\n<!-- IMG: 一杯咖啡 -->\\n\\n我们下期再见。\"\n"
              "}\n");
    EXPECT_EQ(read_file(work / "a" / "b" / "article.draft.md"),
              "# 在家冲好一杯手冲咖啡\n\n今天聊聊怎么冲咖啡。\n\n<!-- IMG: 一杯咖啡 -->\n\n我们下期再见。\n");
}

TEST(PolishArticle, OverridesReplaceTagsAndCategoryAndAnEmptyOneKeepsTheModels) {
    TempDir work;
    // The first plan has no tags at all, so the tags of the first article can come from nowhere
    // but the override.
    ChatStandIn service({chat_answer(plan_answer("[]", "[]")), chat_answer(plan_answer("[]"))});
    const Article overridden = polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(),
                                                .category_override = "美食", .tags_override = {{"乙", "甲"}}});
    EXPECT_EQ(overridden.tags, (std::vector<std::string>{"乙", "甲"}));
    EXPECT_EQ(overridden.category, "美食");
    // The category override also fixes the category in the prompt; the tags override never reaches the model.
    const std::string prompt = service.messages()[0][1]["content"];
    EXPECT_NE(prompt.find("\n4. 分类固定为“美食”。\n"), std::string::npos);
    EXPECT_EQ(prompt.find("乙"), std::string::npos);

    // An empty string and an empty list are set but count as no override, so the model's values
    // stay. This run shares the folder with the first one and must replace its draft, which held
    // 美食.
    const Article kept = polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(),
                                          .category_override = "", .tags_override = std::vector<std::string>{}});
    EXPECT_EQ(kept.category, "生活");
    EXPECT_EQ(kept.tags, (std::vector<std::string>{"咖啡", "手冲"}));
    EXPECT_NE(read_file(work / "article.draft.json").find("\"category\": \"生活\""), std::string::npos);
}

TEST(PolishArticle, EmptyTagsAreWrittenAsAnEmptyArray) {
    // An empty list stays on one line as [], while a filled one puts each tag on its own line.
    EXPECT_EQ(article_draft_json(Article{"题", "述", {}, "类", "# 题\n\n正文"}),
              "{\n  \"title\": \"题\",\n  \"description\": \"述\",\n  \"tags\": [],\n  \"category\": \"类\",\n"
              "  \"markdown\": \"# 题\\n\\n正文\"\n}\n");
}

TEST(PolishArticle, RefusesBadInputBeforeAnyRequest) {
    // The service has no answers to give; each refusal has to come before a request is sent.
    ChatStandIn service({});
    // U+3000 is the full-width space of Chinese text and counts as blank like the ASCII ones.
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = " \n\u3000"}); }), "转写稿为空，不能生成文章。");
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = "有内容", .image_count = -1}); }), "图片数量不能小于 0。");
    // Calls polish_article directly because the helper would fill in a client; without one, the
    // missing key is what gets reported.
    EXPECT_EQ(error_text([] { polish_article({.transcript = "有内容"}); }), "缺少 DASHSCOPE_API_KEY，请在 .env 中配置。");
    EXPECT_THROW(polish(service, {.transcript = "有内容", .cancel_check = [] { return true; }}), DownloadCancelled);
    EXPECT_TRUE(service.requests().empty());
}

// Each retry line announces the next attempt together with the failure of the one before, so five
// failures print four lines and the fifth is thrown. Its answer, [1], is valid JSON but no object.
// The draft from an earlier run stays as it was, since nothing is written until a plan has passed.
TEST(PolishArticle, FifthFailedPlanRaisesItsOwnMessageAndWritesNothing) {
    TempDir work;
    write_text_file(work / "article.draft.json", "earlier draft\n");
    // The failures are, in order: no JSON, no object, no image where one is required, an anchor
    // that occurs twice, and again no object.
    ChatStandIn service({chat_answer("不是 JSON"), chat_answer("[]"), chat_answer(plan_answer("[]")),
                         chat_answer(plan_answer(R"([{"after":"。","description":"图"}])")), chat_answer("[1]")});
    std::string printed;
    EXPECT_EQ(error_text([&] {
                  polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(), .image_count = 1}, &printed);
              }),
              "文章 JSON 必须是对象。");
    // The JSON parser stops at the first byte of 不, which is not valid UTF-8 by itself, so the
    // message shows the replacement character in its place.
    EXPECT_EQ(printed,
              "[polish] 第 2/5 次尝试：文章模型没有返回有效 JSON：[json.exception.parse_error.101] parse error at line 1, "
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
    // The first two answers arrive but are no objects, so they are retried. The HTTP 500 is not,
    // although a valid plan stands next in the script: three requests are made, not four.
    ChatStandIn service({chat_answer("[]"), chat_answer("[]"),
                         HttpResponse::json(R"({"error":{"message":"busy"}})", 500), chat_answer(plan_answer("[]"))});
    std::string printed;
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path()}, &printed); }),
              R"(调用文章模型失败：HTTP Error 500: {"error":{"message":"busy"}})");
    EXPECT_EQ(printed, "[polish] 第 2/5 次尝试：文章 JSON 必须是对象。\n[polish] 第 3/5 次尝试：文章 JSON 必须是对象。\n");
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_FALSE(fs::exists(work / "article.draft.json"));
}

// A description broken by a line feed passes the plan's own checks, but its placeholder is no placeholder: the
// comment's marks and words count as spoken, so the conservation check (which runs before the count) fails.
TEST(PolishArticle, PlaceholderThatIsNoPlaceholderFailsTheAttempt) {
    // In the raw string \n is a JSON escape, so the description holds a real line feed once the
    // answer is parsed. The second answer differs just by leaving it out, and passes.
    ChatStandIn service({chat_answer(plan_answer(R"([{"after":"怎么冲咖啡。","description":"上\n下"}])")),
                         chat_answer(plan_answer(R"([{"after":"怎么冲咖啡。","description":"上下"}])"))});
    TempDir work;
    std::string printed;
    polish(service, {.transcript = SHORT_TRANSCRIPT, .work_dir = work.path(), .image_count = 1}, &printed);
    EXPECT_EQ(printed, "[polish] 第 2/5 次尝试：文章模型修改了转写内容；正文只允许增加标点和分段，请从 polish 阶段重试。\n");
    // A description that closes its comment and opens another makes two placeholders out of one.
    EXPECT_EQ(error_text([] {
                  // The description turns into two well-formed comments, 甲 and 乙. Neither counts
                  // as spoken text, so the conservation check passes and the count reports 2 where
                  // 1 was asked for.
                  _checked_article_plan(plan_answer(R"([{"after":"怎么冲咖啡。","description":"甲 --><!-- IMG: 乙"}])"),
                                        SHORT_TRANSCRIPT, 1);
              }),
              "文章模型插入了 2 张图，但要求 1 张；请从 polish 阶段重试。");
}

// ---- the realistic transcript: about 2,700 characters of a talk on home coffee brewing, one segment a line ----

std::string coffee_transcript() { return strip(read_file(TESTDATA / "transcript_zh.txt")); }

// The answer is wrapped in a code fence, which the parser has to remove first. The repeated 手冲咖啡
// among the tags is dropped, leaving three.
const std::string COFFEE_PLAN = "```json\n" + plan_answer(
    R"([{"after":"怎么冲一杯好喝的手冲咖啡","description":"主持人端着一杯手冲咖啡"},)"
    R"({"after":"让上下的浓度均匀，然后倒进杯子里","description":"把咖啡倒进杯子"}])",
    R"(["手冲咖啡","咖啡豆","研磨"," 手冲咖啡 "])") + "\n```";

// The L numbers are labels that _layout_anchors gives to places in the body, so they fit the body
// built from COFFEE_PLAN. The two level-three headings stand side by side under one level-two
// heading, as the format check demands. The last bold phrase is not in the body and is dropped
// without failing the plan, because other phrases remain.
const std::string COFFEE_FORMAT = R"({"headings":[)"
    R"({"level":2,"before":"L9","title":"选豆决定上限"},{"level":2,"before":"L18","title":"研磨决定提取"},)"
    R"({"level":2,"before":"L30","title":"水、水温与粉水比"},{"level":3,"before":"L35","title":"水温"},)"
    R"({"level":3,"before":"L39","title":"粉水比"},{"level":2,"before":"L45","title":"冲煮流程"},)"
    R"({"level":2,"before":"L63","title":"根据味道调整"},{"level":2,"before":"L73","title":"器具的选择"},)"
    R"({"level":2,"before":"L87","title":"常见误区"},{"level":2,"before":"L94","title":"写在最后"}],)"
    R"("paragraphs":["L1","L3","L5","L16","L23","L28","L33","L48","L54","L59","L67","L70","L90","L92","L98"],)"
    R"("bold":["研磨的均匀度","先定比例，再调研磨","现磨现冲","一比十五到一比十六","不在正文里的短语"]})";

TEST(PolishArticle, RealisticTranscriptEndToEnd) {
    const std::string transcript = coffee_transcript();
    // Counts characters, not bytes: a Chinese character takes three bytes in UTF-8, so a byte
    // count would pass with a far shorter text.
    ASSERT_GT(code_point_count(transcript), 2500u);
    TempDir work;
    const std::string lone_level_three =
        R"({"headings":[{"level":2,"before":"L9","title":"选豆"},{"level":3,"before":"L18","title":"研磨"}],)"
        R"("paragraphs":[],"bold":["现磨现冲"]})";
    // Plan attempts one and two fail on an unknown anchor and on the image count, and the third
    // passes. The format stage then starts its own count: one failure, one success, five requests
    // in all.
    ChatStandIn service({
        chat_answer(plan_answer(R"([{"after":"不存在的锚点","description":"a"},{"after":"手冲","description":"b"}])")),
        chat_answer(plan_answer(R"([{"after":"怎么冲一杯好喝的手冲咖啡","description":"a"}])")),
        chat_answer(COFFEE_PLAN),
        chat_answer(lone_level_three),
        chat_answer(COFFEE_FORMAT),
    });
    std::string printed;
    const Article article = polish(service,
                                   {.transcript = transcript, .video_title = "在家手冲咖啡入门", .work_dir = work.path(),
                                    .image_count = 2, .category_override = "美食"},
                                   &printed);

    EXPECT_EQ(printed,
              "[polish] 第 2/5 次尝试：图片锚点不是转写稿中的原文：不存在的锚点\n"
              "[polish] 第 3/5 次尝试：文章模型规划了 1 张图，但要求 2 张。\n"
              "[format] 第 2/5 次尝试：单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。\n");

    // Each request is the system message, the prompt and, from the second attempt on, the latest retry text only.
    const std::string plan_prompt = _article_prompt(transcript, "在家手冲咖啡入门", 2, std::string("美食"));
    // Parses the same answer the service gives, because the format prompt is built from the title
    // and body of the accepted plan.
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
         message("user", _format_retry_message("单独一个三级标题没有层级意义，应改为二级标题或补充并列三级标题。", 1))},
    };
    const auto requests = service.requests();
    // Must stop the test on a mismatch, since the loop below indexes expected by the number of
    // requests received.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        ChatRequest sent{.model = "qwen-test"};
        for (const auto& m : expected[i]) sent.messages.push_back({m["role"], m["content"]});
        // Compares the whole serialized body, so an extra message, such as the retry text of an
        // earlier attempt, would fail as well.
        EXPECT_EQ(requests[i].body, chat_request_body(sent));
        EXPECT_EQ(requests[i].header("authorization"), std::string("Bearer ") + TEST_API_KEY);
    }
    // One client, one kept-alive connection for the whole run.
    EXPECT_EQ(service.connections(), 1u);

    // The drafts, byte for byte; the body still holds exactly the transcript's spoken characters.
    const std::string draft_json = read_file(work / "article.draft.json");
    const std::string draft_md = read_file(work / "article.draft.md");
    // Compared with stored files, so a deliberate change to the layout or the draft format means
    // updating those files too.
    EXPECT_EQ(draft_json, read_file(TESTDATA / "article.draft.json"));
    EXPECT_EQ(draft_md, read_file(TESTDATA / "article.draft.md"));
    EXPECT_EQ(parse_article_json(draft_json), article);
    EXPECT_EQ(article.category, "美食");
    EXPECT_EQ(article.tags, (std::vector<std::string>{"手冲咖啡", "咖啡豆", "研磨"}));
    // The generated title and section headings are not in the transcript, so they are taken off
    // before the comparison. Image placeholders and bold marks are still in the text here, and the
    // normalization has to drop them for the two sides to match.
    EXPECT_EQ(normalize_spoken_content(_strip_section_headings(_strip_generated_title(article.markdown, article.title))),
              normalize_spoken_content(transcript));
    EXPECT_EQ(find_image_placeholders(article.markdown),
              (std::vector<std::string>{"主持人端着一杯手冲咖啡", "把咖啡倒进杯子"}));
    // The key goes out in the authorization header and must not turn up in a draft or in the
    // printed output.
    for (const auto& text : {draft_json, draft_md, printed}) EXPECT_EQ(text.find(TEST_API_KEY), std::string::npos);
}

TEST(PolishArticle, FormatPlanFailingFiveTimesRaisesTheFifthError) {
    TempDir work;
    write_text_file(work / "article.draft.json", "earlier draft\n");
    // An empty bold list is reported as a missing one, which differs from the message for a list
    // whose phrases were all dropped.
    const std::string no_bold = R"({"headings":[{"level":2,"before":"L9","title":"选豆"}],"paragraphs":[],"bold":[]})";
    // L999 is well formed but names no place in this body, so the heading is refused.
    const std::string bad_anchor = R"({"headings":[{"level":2,"before":"L999","title":"选豆"}],"paragraphs":[],"bold":["x"]})";
    // A phrase that is not in the body is dropped, which leaves the body without bold.
    const std::string dropped_bold =
        R"({"headings":[{"level":2,"before":"L9","title":"选豆"}],"paragraphs":[],"bold":["不在正文里"]})";
    // One valid plan, then five format answers that fail. The accepted plan is kept through all of
    // them, hence six requests and not a new plan per attempt. The last two answers fail with
    // different messages, which shows that the error thrown is the fifth and not the fourth.
    ChatStandIn service({chat_answer(plan_answer("[]")), chat_answer(no_bold), chat_answer(bad_anchor),
                         chat_answer(dropped_bold), chat_answer(no_bold), chat_answer(dropped_bold)});
    std::string printed;
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = coffee_transcript(), .work_dir = work.path()}, &printed); }),
              "文章排版缺少加粗，请强调原文中的关键概念。");
    EXPECT_EQ(printed,
              "[format] 第 2/5 次尝试：排版 JSON 缺少 bold。\n"
              "[format] 第 3/5 次尝试：排版 heading 必须包含合法的 level、before 和 title。\n"
              "[format] 第 4/5 次尝试：文章排版缺少加粗，请强调原文中的关键概念。\n"
              "[format] 第 5/5 次尝试：排版 JSON 缺少 bold。\n");
    EXPECT_EQ(service.requests().size(), 6u);
    EXPECT_EQ(read_file(work / "article.draft.json"), "earlier draft\n");
}

TEST(PolishArticle, FormatAnswerThatFailsToArriveEndsTheStageWithoutAskingForAnotherPlan) {
    TempDir work;
    // An answer of blanks counts as one that did not arrive, not as a bad format plan. It is
    // therefore not retried: nothing is printed, and the requests stay at two, one for each stage.
    ChatStandIn service({chat_answer(plan_answer("[]")), chat_answer("   ")});
    std::string printed;
    EXPECT_EQ(error_text([&] { polish(service, {.transcript = coffee_transcript(), .work_dir = work.path()}, &printed); }),
              "文章模型返回了空内容。");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace reelnote
