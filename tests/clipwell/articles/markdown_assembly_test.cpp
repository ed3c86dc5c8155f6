/*
 * Assembles article.md from an article, its metadata and a work folder, and compares both the
 * returned text and the file. The work folder has to hold transcript.txt, against which the shown
 * body is checked, and one numbered PNG for each placeholder; small helpers lay these out.
 * Failures must throw and leave an earlier article.md as it was. The last test passes the front
 * matter through Node and hexo-front-matter, so quoting is judged by a real parser.
 */
#include <gtest/gtest.h>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/child_process_internal.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/json_io.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

const LocalDateTime JANUARY_SECOND{2026, 1, 2, 3, 4, 5};

Article sample_article(const std::string& markdown) {
    return {.title = "视频里的三个技巧",
            .description = "一段 80 字内的摘要。",
            .tags = {"效率", "工具"},
            .category = "教程",
            .markdown = markdown};
}

VideoMetadata metadata_with_id(const std::string& id) {
    return {.id = id, .source_id = id, .title = "t", .url = "u", .uploader = "", .duration = ""};
}

// The transcript the article was made from, as the transcribe stage leaves it.
void write_transcript(const fs::path& work_dir, const std::string& text) {
    fs::create_directories(work_dir);
    write_text_file(work_dir / "transcript.txt", text + "\n");
}

void touch_images(const fs::path& work_dir, std::initializer_list<const char*> names) {
    // The content is not a picture: assembling needs the files to exist under the right names and
    // does not decode them.
    fs::create_directories(work_dir / "images");
    for (const char* name : names) write_text_file(work_dir / "images" / name, "png");
}

TEST(AssembleMarkdown, WritesFrontMatterAndLinksEveryImage) {
    TempDir work;
    touch_images(work.path(), {"01.png", "02.png"});
    write_transcript(work.path(), "第一段。\n重点在这里。");
    // The placeholders differ in spacing inside the marks; the description is trimmed on both
    // sides. The bold marks and line breaks have no counterpart in the transcript and do not count
    // as a difference.
    const Article article = sample_article(
        "# 视频里的三个技巧\n\n## 第一\n\n第一段。\n\n<!--IMG:  开场画面  -->\n\n**重点**在这里。<!-- IMG: "
        "结尾 -->\n\n");
    const std::string text = assemble_markdown(article, metadata_with_id("BV1xx"), work.path(), std::nullopt,
                                               std::nullopt, JANUARY_SECOND);
    // Placeholders are numbered by position, so the first becomes images/01.png and also the
    // thumbnail. The date is quoted to stay a string, and the blank lines at the end of the body
    // shrink to one line feed.
    const std::string expected =
        "---\n"
        "customer-id: video-BV1xx\n"
        "title: 视频里的三个技巧\n"
        "date: '2026-01-02 03:04:05'\n"
        "tags:\n"
        "- 效率\n"
        "- 工具\n"
        "categories: 教程\n"
        "comments: false\n"
        "thumbnail: images/01.png\n"
        "description: 一段 80 字内的摘要。\n"
        "---\n"
        "\n"
        "# 视频里的三个技巧\n\n## 第一\n\n第一段。\n\n![开场画面](images/01.png)\n\n**重点**在这里。"
        "![结尾](images/02.png)\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(read_text_file(work / "article.md"), expected);
}

TEST(AssembleMarkdown, WithoutImagesNeedsNoImageFolder) {
    TempDir root;
    const fs::path work = root / "not yet there";
    write_transcript(work, "正文。");
    // An empty category and an empty tag list count as no override, so the article's own 教程, 效率
    // and 工具 stay. An empty id leaves the bare prefix video-.
    const std::string text = assemble_markdown(sample_article("  正文。\n"), metadata_with_id(""), work,
                                               std::string(), std::vector<std::string>{}, JANUARY_SECOND);
    EXPECT_NE(text.find("customer-id: video-\n"), std::string::npos);
    EXPECT_NE(text.find("thumbnail: ''\n"), std::string::npos);
    EXPECT_NE(text.find("categories: 教程\n"), std::string::npos);
    EXPECT_NE(text.find("tags:\n- 效率\n- 工具\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("---\n\n正文。\n"));
    EXPECT_EQ(read_text_file(work / "article.md"), text);
}

TEST(AssembleMarkdown, OverridesReplaceTagsAndCategory) {
    TempDir work;
    write_transcript(work.path(), "正文");
    // Overrides replace instead of adding, and their order is kept: 乙 stays before 甲.
    const std::string text =
        assemble_markdown(sample_article("正文"), metadata_with_id("x"), work.path(), std::string("随笔"),
                          std::vector<std::string>{"乙", "甲"}, JANUARY_SECOND);
    EXPECT_NE(text.find("tags:\n- 乙\n- 甲\ncategories: 随笔\n"), std::string::npos);

    Article untagged = sample_article("正文");
    untagged.tags.clear();
    // Without tags the list is written inline as [], since a bare tags: would be read as null.
    EXPECT_NE(assemble_markdown(untagged, metadata_with_id("x"), work.path(), std::nullopt, std::nullopt,
                                JANUARY_SECOND)
                  .find("tags: []\ncategories: 教程\n"),
              std::string::npos);
}

TEST(AssembleMarkdown, AMissingImageWritesNothing) {
    TempDir work;
    // 02.png is the gap. No transcript is written either, so the message also shows that images
    // are checked before the transcript.
    touch_images(work.path(), {"01.png", "03.png"});
    write_text_file(work / "article.md", "earlier");
    const Article article = sample_article("a<!-- IMG: 1 -->b<!-- IMG: 2 -->c<!-- IMG: 3 -->");
    EXPECT_EQ(error_text([&] { assemble_markdown(article, metadata_with_id("x"), work.path()); }),
              "缺少文章图片：02.png");
    EXPECT_EQ(read_text_file(work / "article.md"), "earlier");
}

// The last guard before the file a reader opens: what CommonMark shows must be the transcript's words under
// the draft's headings, with the images linked in order.
TEST(AssembleMarkdown, ABodyAReaderWouldNotSeeAsTheTranscriptWritesNothing) {
    struct Case {
        const char* name;
        std::string markdown;
        std::string error;
    };
    const std::string prose =
        "文章按 Markdown 显示的正文与转写稿不一致；标题、图片描述和排版计划都不能改动或带入正文文字。";
    // The first case adds words, which gives the prose error. In the other two the spoken words
    // are unchanged apart from marks, but CommonMark turns a line over --- into a heading and 1.
    // into a list item, so each is refused for its structure.
    const std::vector<Case> cases = {
        {"a word that was never spoken", "# 题\n\n第一段。偷偷\n\n<!-- IMG: 图 -->", prose},
        {"a setext heading of spoken words", "# 题\n\n第一段。\n---\n\n<!-- IMG: 图 -->",
         "文章按 Markdown 显示的标题与计划不一致：第一段。"},
        {"a list", "# 题\n\n1. 第一段。\n\n<!-- IMG: 图 -->",
         "文章按 Markdown 显示时出现了程序不会写出的列表；转写稿、标题和图片描述都只能显示为文字。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        touch_images(work.path(), {"01.png"});
        write_transcript(work.path(), "第一段。");
        write_text_file(work / "article.md", "earlier");
        EXPECT_EQ(error_text([&] {
                      assemble_markdown(sample_article(c.markdown), metadata_with_id("x"), work.path());
                  }),
                  c.error);
        EXPECT_EQ(read_text_file(work / "article.md"), "earlier");
    }
    // Without a transcript there is nothing to compare the body with, so assembling stops and
    // names the stage to retry.
    TempDir untranscribed;
    EXPECT_EQ(error_text([&] {
                  assemble_markdown(sample_article("正文"), metadata_with_id("x"), untranscribed.path());
              }),
              "缺少 transcript.txt，无法核对文章正文；请从 transcribe 阶段重试。");
}

TEST(AssembleMarkdown, TheHundredthImageHasThreeDigits) {
    TempDir work;
    std::string markdown, transcript;
    fs::create_directories(work / "images");
    for (std::size_t k = 1; k <= 100; ++k) {
        markdown += "段" + std::to_string(k) + "<!-- IMG: 图" + std::to_string(k) + " -->\n\n";
        // The parts are joined without the blank lines the body has; whitespace does not take part
        // in the comparison.
        transcript += "段" + std::to_string(k);
        write_text_file(work / "images" / ((k < 10 ? "0" : "") + std::to_string(k) + ".png"), "png");
    }
    write_transcript(work.path(), transcript);
    const std::string text = assemble_markdown(sample_article(markdown), metadata_with_id("x"), work.path());
    EXPECT_NE(text.find("段9![图9](images/09.png)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("段100![图100](images/100.png)\n"));
}

TEST(AssembleMarkdown, DefaultsToTheCurrentLocalTime) {
    TempDir work;
    write_transcript(work.path(), "正文");
    const LocalDateTime before = local_now();
    const std::string text = assemble_markdown(sample_article("正文"), metadata_with_id("x"), work.path());
    // Seven characters of date: ' are skipped and the 19 of a value such as 2026-01-02 03:04:05
    // are taken.
    const std::string date = text.substr(text.find("date: '") + 7, 19);
    // Zero-padded fields from year to second sort as text in time order, so string comparison is
    // enough. The clock is read before and after the call, so a second that ticks over in between
    // does no harm.
    EXPECT_GE(date, format_local_date_time(before));
    EXPECT_LE(date, format_local_date_time(local_now()));
}

// The blog engine's own front-matter reader (npm hexo-front-matter, installed by scripts/setup.sh).
Json read_back_with_blog_engine(const fs::path& file) {
    // With node -e the first extra argument is process.argv[1]. A Date would turn into a plain
    // string in JSON and look like a string value, so it is wrapped in an object to stay
    // recognisable. The keys go into an array of their own to carry their order.
    const std::string script =
        "const fm = require(process.argv[1] + '/hexo-front-matter');"
        "const data = fm.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
        "const keys = Object.keys(data);"
        "for (const k of keys) if (data[k] instanceof Date) data[k] = {date: data[k].toISOString()};"
        "process.stdout.write(JSON.stringify({keys, data}));";
    ChildProcessSpec node;
    node.arguments = {"node", "-e", script, CLIPWELL_NODE_MODULES_DIR, file.string()};
    const ChildProcessResult result = run_child_process(node);
    // A failed node run is reported here, before its output is parsed as JSON.
    check_child_process(result, "node");
    return Json::parse(result.stdout_text);
}

TEST(AssembleMarkdown, TheBlogEngineReadsTheFrontMatterBackUnchanged) {
    ASSERT_TRUE(fs::exists(fs::path(CLIPWELL_NODE_MODULES_DIR) / "hexo-front-matter" / "package.json"))
        << "run scripts/setup.sh: it installs hexo-front-matter into " << CLIPWELL_NODE_MODULES_DIR;
    // Unquoted, many of these would be read as something other than text: booleans, null, numbers,
    // dates, or YAML marks for lists, maps, comments, tags and aliases. Others test the escaping
    // of quotes, backslashes, tabs and line breaks.
    const std::vector<std::string> awkward = {"true",
                                              "1.5",
                                              "a: b",
                                              "# x",
                                              "'quoted'",
                                              "\"double\"",
                                              "null",
                                              "~",
                                              "yes",
                                              "Off",
                                              "0x1F",
                                              "0o17",
                                              "017",
                                              "1_000",
                                              "1:20",
                                              ".inf",
                                              ".NaN",
                                              "-.5e3",
                                              "2026-01-02",
                                              "2026-01-02 03:04:05",
                                              "- item",
                                              "? key",
                                              "[list]",
                                              "{map}",
                                              "@at",
                                              "`tick`",
                                              "%pct",
                                              "!tag",
                                              "&anchor",
                                              "*alias",
                                              "|",
                                              ">",
                                              "a #b",
                                              "trailing:",
                                              "<<",
                                              "=",
                                              "中文：全角冒号",
                                              "标题 # 不是注释",
                                              "tab\there",
                                              "back\\slash",
                                              "多行\n标题"};
    TempDir work;
    write_transcript(work.path(), "正文");
    for (const std::string& value : awkward) {
        SCOPED_TRACE(value);
        Article article = sample_article("正文");
        // The same value goes into several fields, as the place it is written at can change what
        // needs quoting, for example as a list item under tags.
        article.title = value;
        article.description = value;
        article.category = value;
        article.tags = {value, "普通"};
        assemble_markdown(article, metadata_with_id(value), work.path(), std::nullopt, std::nullopt,
                          JANUARY_SECOND);
        const Json read = read_back_with_blog_engine(work / "article.md");
        EXPECT_EQ(read["keys"], Json::parse(R"(["customer-id","title","date","tags","categories","comments",)"
                                            R"("thumbnail","description","_content"])"));
        const Json& data = read["data"];
        EXPECT_EQ(data["customer-id"], "video-" + value);
        EXPECT_EQ(data["title"], value);
        // A string and not a wrapped Date: the quotes kept the parser from making it a time.
        EXPECT_EQ(data["date"], "2026-01-02 03:04:05");
        EXPECT_EQ(data["tags"], Json::array({value, "普通"}));
        EXPECT_EQ(data["categories"], value);
        EXPECT_EQ(data["comments"], false);
        EXPECT_EQ(data["thumbnail"], "");
        EXPECT_EQ(data["description"], value);
        // The leading line feed is the blank line between the front matter and the body.
        EXPECT_EQ(data["_content"], "\n正文\n");
    }
}

}  // namespace
}  // namespace clipwell
