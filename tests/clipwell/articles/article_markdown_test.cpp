/*
 * Checks that an article's text survives being written and read, and that the reader copes with
 * text a person has edited. The first test builds the text with the assembly code and expects the
 * reader to return equal front matter, body and pictures. The others feed hand-written text
 * straight to the reader, covering the front matter's looser forms and the second, cleaned body
 * meant for display. Picture numbers come from the link target, and the last test fixes which
 * targets have one.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/article_markdown.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/articles/markdown_escape.h"

// article.md written by assembly and read back by the one reader the program has.
namespace clipwell {
namespace {

// The description is escaped so that commas, brackets and asterisks stay part of the alt text. The
// literal "0" gives two-digit names for numbers below ten.
std::string picture_link(const std::string& description, int number) {
    return "![" + escape_markdown_alt(description) + "](images/0" + std::to_string(number) + ".png)";
}

TEST(ArticleMarkdown, WhatAssemblyWritesIsReadBackAsTheSameRecord) {
    struct Case {
        const char* name;
        ArticleFrontMatter front_matter;
        std::string prefix = {};  // before the text as written
    };
    // The ": " inside the description would read as a mapping in unquoted YAML, so a plain record
    // already tests quoting.
    const ArticleFrontMatter plain{.customer_id = "video-BV1xx",
                                   .title = "城市地铁怎样规划",
                                   .date = "2026-01-02 03:04:05",
                                   .tags = {"城市", "交通"},
                                   .categories = {"城市观察"},
                                   .thumbnail = "images/01.png",
                                   .description = "一条线路: 从图纸到通车"};
    // Unquoted, these would load as a number and a boolean; they have to come back as the same
    // text.
    ArticleFrontMatter numeric = plain;
    numeric.title = "2024";
    numeric.customer_id = "video-1.5";
    numeric.description = "true";
    ArticleFrontMatter one_tag = plain;
    one_tag.tags = {"单个"};
    // Empty lists and an empty thumbnail must read back as empty, not as a list holding one empty
    // item.
    ArticleFrontMatter bare = plain;
    bare.tags = {};
    bare.categories = {};
    bare.thumbnail = "";
    ArticleFrontMatter carriage_returns = plain;  // a hand edit's, which a retake writes back
    carriage_returns.categories = {"城市\r"};
    carriage_returns.title = "城市\r地铁";
    const Case cases[] = {
        {"plain", plain},
        {"a numeric title and values YAML would type", numeric},
        {"one tag", one_tag},
        {"no tags and no category", bare},
        {"a leading byte-order mark", plain, "\xEF\xBB\xBF"},
        {"carriage returns inside values", carriage_returns},
    };
    const std::string body = "# 城市地铁怎样规划\n\n先看客流。" + picture_link("线路图, 第一期", 1) +
                             "\n\n站台。" + picture_link("站台[示意] *重点*", 2);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string text = each.prefix + article_markdown_text(each.front_matter, body);
        const ArticleMarkdown read = read_article_markdown(text);
        EXPECT_TRUE(read.front_matter_readable);
        EXPECT_EQ(read.front_matter, each.front_matter) << text;
        EXPECT_EQ(read.body, body);
        // The pictures carry the unescaped descriptions, so escaping is undone on reading, and the
        // numbers come from the file names.
        EXPECT_EQ(read.pictures, (std::vector<ArticlePicture>{{"线路图, 第一期", "images/01.png", 1},
                                                              {"站台[示意] *重点*", "images/02.png", 2}}));
    }
}

TEST(ArticleMarkdown, AHandEditedFrontMatterIsReadAsThePreviewShowedIt) {
    struct Case {
        const char* name;
        std::string text;
        ArticleFrontMatter front_matter;
        bool readable = true;
        std::string body = "正文。";
    };
    // Scalars are taken as text, so 2024 becomes "2024", and one bare value for tags becomes a
    // list of one. In a list, the empty string and the nested mapping are dropped while 1.5 stays
    // as "1.5". An unclosed block is no front matter at all, and its lines stay in the body. Of
    // these cases, broken YAML alone clears the readable flag; a block that is a list gives an
    // empty record but still counts as readable. A byte that is not UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"one value for tags, a list of categories",
         "---\ntitle: 2024\ncategories: [甲, 乙]\ntags: 单个\n---\n正文。\n",
         {.title = "2024", .tags = {"单个"}, .categories = {"甲", "乙"}}},
        {"the singular key, empty items dropped, the end line \"...\"",
         "---\ntitle: 标题\ncategory: 甲\ntags: [a, '', 1.5, {x: y}]\n...\n\n正文。\n",
         {.title = "标题", .tags = {"a", "1.5"}, .categories = {"甲"}}},
        {"Windows line ends and trailing spaces",
         "--- \r\ntitle: 标题\r\n---\t\r\n\r\n正文。\r\n",
         {.title = "标题"}},
        {"no front matter", "# 小标题\n\n正文。\n", {}, true, "# 小标题\n\n正文。"},
        {"a block that is not closed", "---\ntitle: 标题\n正文。", {}, true, "---\ntitle: 标题\n正文。"},
        {"a block that is no YAML", "---\ntitle: [未闭合\n---\n\n正文。\n", {}, false},
        {"a block that is no mapping", "---\n- 一\n---\n正文。", {}, true},
        {"bytes that are no UTF-8", "---\ntitle: \xff\n---\n正文。", {.title = "\xEF\xBF\xBD"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const ArticleMarkdown read = read_article_markdown(each.text);
        EXPECT_EQ(read.front_matter, each.front_matter);
        EXPECT_EQ(read.front_matter_readable, each.readable);
        EXPECT_EQ(read.body, each.body);
    }
}

TEST(ArticleMarkdown, TheShownBodyLeavesOutTheTitleAndCommentsAndKeepsAltTextsPlain) {
    // The quoted title has spaces around it and still matches the heading, so it is trimmed before
    // the comparison. The backslash before the second comment makes it literal text, which has to
    // stay.
    const std::string text =
        "---\ntitle: ' 线路 '\n---\n\n"
        "# 线路\n\n"
        "先看客流。<!-- IMG: 旧的占位 -->\\<!-- 说出来的 -->\n\n"
        "![线路图\\, 第一期](images/01.png)![\\*\\*](./images/02.png)![图](other.png)\n"
        "<!-- ![注释里的图](images/09.png) -->";
    const ArticleMarkdown read = read_article_markdown(text);
    // The heading goes with its own line end, and the blank line after it stays. Alt texts lose
    // their escaped punctuation here: the comma disappears, and an alt text of two asterisks has
    // nothing left, so "配图" stands in.
    EXPECT_EQ(read.shown_body,
              "\n先看客流。\\<!-- 说出来的 -->\n\n"
              "![线路图 第一期](images/01.png)![配图](./images/02.png)![图](other.png)\n");
    // The list keeps the full descriptions that the shown body simplifies. The picture inside the
    // comment is absent, and a target outside the numbered pattern is listed with 0.
    EXPECT_EQ(read.pictures, (std::vector<ArticlePicture>{{"线路图, 第一期", "images/01.png", 1},
                                                          {"**", "./images/02.png", 2},
                                                          {"图", "other.png", 0}}));

    // A first heading other than the title is the article's own.
    EXPECT_EQ(read_article_markdown("---\ntitle: 标题\n---\n# 别的\n正文").shown_body, "# 别的\n正文");
}

TEST(ArticleMarkdown, OnlyNumberedScreenshotsHaveANumber) {
    // Zero means no number. A leading "./" and a missing zero pad are accepted; a leading slash,
    // another extension, a query and five digits are not.
    const std::pair<const char*, int> cases[] = {
        {"images/01.png", 1},  {"./images/100.png", 100}, {"images/1.png", 1},     {"images/01.jpg", 0},
        {"/images/01.png", 0}, {"images/01.png?x", 0},    {"images/12345.png", 0}, {"", 0},
    };
    for (const auto& [target, number] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(article_picture_number(target), number);
    }
}

}  // namespace
}  // namespace clipwell
