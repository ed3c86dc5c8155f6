/*
 * Checks assemble_markdown, which turns an article, the video's metadata and the numbered images
 * in a work folder into article.md and returns the same text. Most tests pin the time and compare
 * the text or parts of it. The last one has the blog engine's own reader parse the file, so the
 * quoting of front-matter values is judged by the program that will read them.
 */
#include <gtest/gtest.h>

#include "reelnote/acquisition/child_process.h"
#include "reelnote/articles/markdown_assembly.h"
#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/json_io.h"
#include "test_support.h"

namespace reelnote {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

// A fixed time makes the date line predictable: 2026-01-02 03:04:05.
const LocalDateTime JANUARY_SECOND{2026, 1, 2, 3, 4, 5};

Article sample_article(const std::string& markdown) {
    return {.title = "视频里的三个技巧",
            .description = "一段 80 字内的摘要。",
            .tags = {"效率", "工具"},
            .category = "教程",
            .markdown = markdown};
}

// The id ends up behind "video-" in customer-id, so an empty id leaves the bare prefix.
VideoMetadata metadata_with_id(const std::string& id) {
    return {.id = id, .source_id = id, .title = "t", .url = "u", .uploader = "", .duration = ""};
}

// The files hold just the text "png", so assembly has to get by on their names and presence
// without decoding an image.
void touch_images(const fs::path& work_dir, std::initializer_list<const char*> names) {
    fs::create_directories(work_dir / "images");
    for (const char* name : names) write_text_file(work_dir / "images" / name, "png");
}

// Placeholders take images by position: the first becomes images/01.png and also the thumbnail,
// the second images/02.png. Blanks around a description are dropped, as with the two spaces around
// 开场画面, and the blank lines that end the body shrink to one line feed.
TEST(AssembleMarkdown, WritesFrontMatterAndLinksEveryImage) {
    TempDir work;
    touch_images(work.path(), {"01.png", "02.png"});
    const Article article = sample_article(
        "# 视频里的三个技巧\n\n## 第一\n\n第一段。\n\n<!--IMG:  开场画面  -->\n\n**重点**在这里。<!-- IMG: 结尾 -->\n\n");
    const std::string text = assemble_markdown(article, metadata_with_id("BV1xx"), work.path(), std::nullopt,
                                               std::nullopt, JANUARY_SECOND);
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

// The work folder does not exist beforehand, so reading article.md back also shows that assembly
// creates it. An empty category and an empty tag list count as no override, which is why the
// article's own values appear. The body loses its leading blanks.
TEST(AssembleMarkdown, WithoutImagesNeedsNoImageFolder) {
    TempDir root;
    const fs::path work = root / "not yet there";
    const std::string text = assemble_markdown(sample_article("  正文。\n"), metadata_with_id(""), work,
                                               std::string(), std::vector<std::string>{}, JANUARY_SECOND);
    EXPECT_NE(text.find("customer-id: video-\n"), std::string::npos);
    EXPECT_NE(text.find("thumbnail: ''\n"), std::string::npos);
    EXPECT_NE(text.find("categories: 教程\n"), std::string::npos);
    EXPECT_NE(text.find("tags:\n- 效率\n- 工具\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("---\n\n正文。\n"));
    EXPECT_EQ(read_text_file(work / "article.md"), text);
}

// Override tags keep the order given, 乙 before 甲, instead of being sorted.
TEST(AssembleMarkdown, OverridesReplaceTagsAndCategory) {
    TempDir work;
    const std::string text =
        assemble_markdown(sample_article("正文"), metadata_with_id("x"), work.path(), std::string("随笔"),
                          std::vector<std::string>{"乙", "甲"}, JANUARY_SECOND);
    EXPECT_NE(text.find("tags:\n- 乙\n- 甲\ncategories: 随笔\n"), std::string::npos);

    // Without tags the key stays, as an empty list on one line, so a reader still finds a list
    // there.
    Article untagged = sample_article("正文");
    untagged.tags.clear();
    EXPECT_NE(assemble_markdown(untagged, metadata_with_id("x"), work.path(), std::nullopt, std::nullopt,
                                JANUARY_SECOND)
                  .find("tags: []\ncategories: 教程\n"),
              std::string::npos);
}

// Three placeholders need 01 to 03 and the gap is in the middle. The error names the missing file,
// and the article.md from an earlier run must survive, so the images have to be checked before
// anything is written.
TEST(AssembleMarkdown, AMissingImageWritesNothing) {
    TempDir work;
    touch_images(work.path(), {"01.png", "03.png"});
    write_text_file(work / "article.md", "earlier");
    const Article article = sample_article("a<!-- IMG: 1 -->b<!-- IMG: 2 -->c<!-- IMG: 3 -->");
    EXPECT_EQ(error_text([&] { assemble_markdown(article, metadata_with_id("x"), work.path()); }),
              "缺少文章图片：02.png");
    EXPECT_EQ(read_text_file(work / "article.md"), "earlier");
}

// Numbers are padded to at least two digits, not cut to two: 9 gives 09.png, 10 gives 10.png and
// 100 gives 100.png.
TEST(AssembleMarkdown, TheHundredthImageHasThreeDigits) {
    TempDir work;
    std::string markdown;
    fs::create_directories(work / "images");
    for (std::size_t k = 1; k <= 100; ++k) {
        markdown += "段" + std::to_string(k) + "<!-- IMG: 图" + std::to_string(k) + " -->\n\n";
        write_text_file(work / "images" / ((k < 10 ? "0" : "") + std::to_string(k) + ".png"), "png");
    }
    const std::string text = assemble_markdown(sample_article(markdown), metadata_with_id("x"), work.path());
    EXPECT_NE(text.find("段9![图9](images/09.png)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("段100![图100](images/100.png)\n"));
}

TEST(AssembleMarkdown, DefaultsToTheCurrentLocalTime) {
    TempDir work;
    const LocalDateTime before = local_now();
    const std::string text = assemble_markdown(sample_article("正文"), metadata_with_id("x"), work.path());
    // Skips the 7 characters of "date: '" and takes the 19 of a time such as 2026-01-02 03:04:05.
    // With fixed-width, zero-padded fields, largest unit first, comparing the strings compares the
    // times.
    const std::string date = text.substr(text.find("date: '") + 7, 19);
    EXPECT_GE(date, format_local_date_time(before));
    EXPECT_LE(date, format_local_date_time(local_now()));
}

// The blog engine's own front-matter reader (npm hexo-front-matter, installed by scripts/setup.sh).
Json read_back_with_blog_engine(const fs::path& file) {
    // The keys travel in an array of their own so that their order can be checked. A value the
    // reader took for a date is wrapped in an object, since JSON would otherwise turn it into a
    // string and hide the change of type.
    const std::string script =
        "const fm = require(process.argv[1] + '/hexo-front-matter');"
        "const data = fm.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
        "const keys = Object.keys(data);"
        "for (const k of keys) if (data[k] instanceof Date) data[k] = {date: data[k].toISOString()};"
        "process.stdout.write(JSON.stringify({keys, data}));";
    ChildProcessSpec node;
    // With -e, node puts the first argument after the script at process.argv[1], so the modules
    // folder is argv[1] and the article argv[2].
    node.arguments = {"node", "-e", script, CLIPWELL_NODE_MODULES_DIR, file.string()};
    const ChildProcessResult result = run_child_process(node);
    check_child_process(result, "node");
    return parse_json(result.stdout_text);
}

TEST(AssembleMarkdown, TheBlogEngineReadsTheFrontMatterBackUnchanged) {
    ASSERT_TRUE(fs::exists(fs::path(CLIPWELL_NODE_MODULES_DIR) / "hexo-front-matter" / "package.json"))
        << "run scripts/setup.sh: it installs hexo-front-matter into " << CLIPWELL_NODE_MODULES_DIR;
    // Written without quotes, many of these would change type or break the YAML: true would become
    // a boolean, 1.5 a number, and "# x" a comment.
    const std::vector<std::string> awkward = {
        "true",  "1.5",   "a: b",    "# x",    "'quoted'", "\"double\"", "null",   "~",      "yes",
        "Off",   "0x1F",  "0o17",    "017",    "1_000",    "1:20",       ".inf",   ".NaN",   "-.5e3",
        "2026-01-02", "2026-01-02 03:04:05", "- item", "? key", "[list]", "{map}", "@at", "`tick`", "%pct",
        "!tag",  "&anchor", "*alias", "|",     ">",        "a #b",       "trailing:", "<<",  "=",
        "中文：全角冒号", "标题 # 不是注释", "tab\there", "back\\slash", "多行\n标题"};
    TempDir work;
    for (const std::string& value : awkward) {
        SCOPED_TRACE(value);
        Article article = sample_article("正文");
        article.title = value;
        article.description = value;
        article.category = value;
        // The ordinary second tag shows that an awkward first one does not disturb the rest of the
        // list.
        article.tags = {value, "普通"};
        assemble_markdown(article, metadata_with_id(value), work.path(), std::nullopt, std::nullopt,
                          JANUARY_SECOND);
        const Json read = read_back_with_blog_engine(work / "article.md");
        EXPECT_EQ(read["keys"], Json::parse(R"(["customer-id","title","date","tags","categories","comments",)"
                                            R"("thumbnail","description","_content"])"));
        const Json& data = read["data"];
        // These comparisons are strict about type: the JSON string "true" does not equal the
        // boolean true, so a value that lost its quotes fails here.
        EXPECT_EQ(data["customer-id"], "video-" + value);
        EXPECT_EQ(data["title"], value);
        // Comes back as plain text because the date is written in quotes; a bare one could arrive
        // as a Date object.
        EXPECT_EQ(data["date"], "2026-01-02 03:04:05");
        EXPECT_EQ(data["tags"], Json::array({value, "普通"}));
        EXPECT_EQ(data["categories"], value);
        EXPECT_EQ(data["comments"], false);
        EXPECT_EQ(data["thumbnail"], "");
        EXPECT_EQ(data["description"], value);
        // The leading line feed is the blank line between the closing "---" and the body.
        EXPECT_EQ(data["_content"], "\n正文\n");
    }
}

}  // namespace
}  // namespace reelnote
