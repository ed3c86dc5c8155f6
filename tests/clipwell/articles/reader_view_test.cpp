/*
 * Checks that Markdown made from a transcript shows the spoken words, the planned headings and the
 * planned images, and that other content is refused with an exact message. The first test puts
 * altered text into an otherwise valid document and compares the error raised by
 * check_reader_view(). The other two work in the opposite direction: they escape awkward text with
 * escape_spoken_markdown() or escape_markdown_alt() and expect the same check to accept the
 * result.
 */
#include <gtest/gtest.h>

#include "clipwell/articles/markdown_escape.h"
#include "clipwell/articles/reader_view.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;

// Has to equal what error_text() returns when nothing is thrown, because accepted cases are
// compared as text just like refused ones.
constexpr const char* PASSES = "(no error)";
constexpr const char* PROSE =
    "文章按 Markdown 显示的正文与转写稿不一致；标题、图片描述和排版计划都不能改动或带入正文文字。";

// Bold needs the `in_heading` wording: it is accepted in prose, as in `**早起**`, but refused inside
// a heading.
std::string structure(const char* kind, bool in_heading = false) {
    return std::string("文章按 Markdown 显示时") + (in_heading ? "标题里" : "") + "出现了程序不会写出的" +
           kind + "；转写稿、标题和图片描述都只能显示为文字。";
}
// The text is the displayed heading when an unplanned one turns up (四件事), but the planned heading
// when it is missing (早起).
std::string heading(const char* text) {
    return std::string("文章按 Markdown 显示的标题与计划不一致：") + text;
}
// The text is the planned description, so a stray 偷偷 is still reported as 讲台.
std::string image(const char* text) {
    return std::string("文章按 Markdown 显示的图片与计划不一致：") + text;
}

// Its two lines match the two body paragraphs of the draft. The words of the headings are not in
// the prose count, so a heading cannot stand in for a spoken line.
const std::string TRANSCRIPT = "今天讲三件事。\n第一件是早起。";
const std::vector<ReaderHeading> HEADINGS = {{1, "三件事"}, {2, "早起"}};

// The draft as the program writes it, with `lead` standing in for its first paragraph.
std::string draft(const std::string& lead) {
    // `lead` comes before the placeholder and the second heading, so a block added through it is
    // met first and compared with 讲台 or 早起.
    return "# 三件事\n\n" + lead + "\n\n<!-- IMG: 讲台 -->\n\n## 早起\n\n第一件是**早起**。";
}
// The number in the link is the image's place in the plan: the first image needs images/01.png,
// and images/02.png is refused.
std::string article(const std::string& lead, const std::string& link = "![讲台](images/01.png)") {
    return "# 三件事\n\n" + lead + "\n\n" + link + "\n\n## 早起\n\n第一件是**早起**。";
}

TEST(ReaderView, SeesOnlyThePlannedHeadingsImagesAndTheSpokenWords) {
    struct Case {
        const char* name;
        std::string markdown;
        ImageForm form;
        std::string error;
    };
    // In placeholder form an HTML block is compared with the next planned placeholder, so `<div>`
    // gives an image mismatch; in link form it is reported as HTML. Entities are decoded before
    // the comparison: `&#12290;` is "。" and passes as punctuation, while `&#20599;` is "偷" and
    // counts as an extra word. A reference definition displays nothing, so the words inside it are
    // missing from the prose.
    const std::vector<Case> cases = {
        {"the draft as written", draft("今天讲三件事。"), ImageForm::placeholders, PASSES},
        {"the article as written", article("今天讲三件事。"), ImageForm::links, PASSES},
        {"added punctuation, breaks and emphasis", draft("今天，*讲*三件事！\n"), ImageForm::placeholders,
         PASSES},
        {"an entity for punctuation", draft("今天讲三件事&#12290;"), ImageForm::placeholders, PASSES},
        {"an escaped mark shows as the mark", draft("今天讲三件事\\*"), ImageForm::placeholders, PASSES},
        {"a word too many", draft("今天讲三件事。偷偷"), ImageForm::placeholders, PROSE},
        {"a word missing", draft("今天讲件事。"), ImageForm::placeholders, PROSE},
        {"an entity for a word", draft("今天讲三件事&#20599;"), ImageForm::placeholders, PROSE},
        {"a raw HTML block", draft("今天讲三件事。\n\n<div>偷偷</div>"), ImageForm::placeholders,
         image("讲台")},
        {"raw HTML in an article", article("今天讲三件事。\n\n<div>偷偷</div>"), ImageForm::links,
         structure("HTML")},
        {"inline HTML", draft("今天讲<span title=\"偷偷\">三件事</span>。"), ImageForm::placeholders,
         structure("HTML")},
        {"a comment hiding spoken words", draft("今天讲三件事。\n\n<!-- 第一件是早起。 -->"),
         ImageForm::placeholders, image("讲台")},
        {"a link with a title", draft("[今天](x \"偷偷\")讲三件事。"), ImageForm::placeholders,
         structure("链接")},
        {"an autolink", draft("今天讲三件事。<https://偷偷.example>"), ImageForm::placeholders,
         structure("链接")},
        {"a reference definition hides words", "[今天讲三件事]: /x\n\n" + draft(""), ImageForm::placeholders,
         PROSE},
        {"a reference link", draft("[今天讲三件事][r]\n\n[r]: /偷偷"), ImageForm::placeholders,
         structure("链接")},
        {"a setext heading", draft("今天讲三件事。\n==="), ImageForm::placeholders,
         heading("今天讲三件事。")},
        {"a code span", draft("今天讲`三件事`。"), ImageForm::placeholders, structure("代码")},
        {"an indented code block", draft("今天讲三件事。\n\n    偷偷"), ImageForm::placeholders,
         structure("代码")},
        {"a fenced code block", draft("```\n今天讲三件事。\n```"), ImageForm::placeholders,
         structure("代码")},
        {"a list", draft("1. 今天讲三件事。"), ImageForm::placeholders, structure("列表")},
        {"a quotation", draft("> 今天讲三件事。"), ImageForm::placeholders, structure("引用")},
        {"a thematic break", draft("今天讲三件事。\n\n***"), ImageForm::placeholders, structure("分隔线")},
        {"an image in a draft", draft("今天讲三件事。![偷偷](x.png)"), ImageForm::placeholders,
         structure("图片")},
        {"bold in a heading", "# **三件事**\n\n今天讲三件事。", ImageForm::placeholders,
         structure("加粗", true)},
        {"a changed title", "# 四件事\n\n今天讲三件事。", ImageForm::placeholders, heading("四件事")},
        {"a missing heading", "# 三件事\n\n今天讲三件事。第一件是早起。", ImageForm::placeholders,
         heading("早起")},
        {"a placeholder of another form",
         "# 三件事\n\n今天讲三件事。\n\n<!--IMG:讲台-->\n\n## 早起\n\n第一件是早起。",
         ImageForm::placeholders, image("讲台")},
        {"a second placeholder", draft("今天讲三件事。\n\n<!-- IMG: 偷偷 -->"), ImageForm::placeholders,
         image("讲台")},
        {"a link to the wrong image", article("今天讲三件事。", "![讲台](images/02.png)"), ImageForm::links,
         image("讲台")},
        {"an image with a title", article("今天讲三件事。", "![讲台](images/01.png \"偷偷\")"),
         ImageForm::links, "文章按 Markdown 显示的图片带有程序不会写出的标题文字。"},
        {"a description that closes its own link",
         article("今天讲三件事。", "![](images/01.png) 偷偷 ![](images/01.png)"), ImageForm::links,
         image("讲台")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> images = {"讲台"};
        EXPECT_EQ(
            error_text([&] {
                check_reader_view(
                    c.markdown,
                    {.transcript = TRANSCRIPT, .headings = HEADINGS, .images = images, .image_form = c.form});
            }),
            c.error);
    }
}

// Spoken lines that CommonMark would read as structure stay words, every character of them shown.
TEST(EscapeSpokenMarkdown, SpokenStructureStaysProse) {
    // `===` and `---` could turn the line above into a heading, and a backslash at the end of a
    // line is a hard break. The last line is the opposite case: CommonMark list numbers have at
    // most nine digits, so ten digits start no list.
    const std::string transcript =
        "1. 首先要早起\n- 其次\n# 再次\n> 引用一句\n  2) 缩进的编号\n    "
        "缩进四格\n<b>粗</b>和**星**\n[链接](地址)与&amp;\n"
        "第一行\n===\n第二行\n---\n+ "
        "加号\n`代码`和~~删除~~和_下划线_\n\\反斜杠\\\n<https://autolink.example>\n"
        "[引用]: /定义\n***\n1234567890. 十位数字不是编号";
    const std::string body = escape_spoken_markdown(transcript);
    // The plan has no headings or images, so a line still read as either makes the check throw;
    // the escaped body is printed to show which one.
    EXPECT_EQ(error_text([&] { check_reader_view(body, {.transcript = transcript}); }), PASSES) << body;
    // A dot inside a line, as in 3.5, cannot start a list and must stay without a backslash.
    EXPECT_EQ(escape_spoken_markdown("今天讲三件事。\n第一件是早起 3.5 倍"),
              "今天讲三件事。\n第一件是早起 3.5 倍");
    // Leading spaces and tabs are dropped as well, since indentation can itself carry meaning in
    // Markdown.
    EXPECT_EQ(escape_spoken_markdown("  1. 一\n\t- 二"), "1\\. 一\n\\- 二");
}

TEST(EscapeMarkdownAlt, EveryAsciiPunctuationIsEscaped) {
    // A bare `]` would end the description early and leave 偷偷 outside it as prose.
    EXPECT_EQ(escape_markdown_alt("](images/01.png) 偷偷 ![`"), "\\]\\(images\\/01\\.png\\) 偷偷 \\!\\[\\`");
    EXPECT_EQ(escape_markdown_alt("白板上的图"), "白板上的图");
    // The escapes must decode back to this text: `&amp;` has to appear as five characters, not as
    // `&`.
    const std::string description = "a\\b [c] <d> &amp; *e* _f_ `g` \"h\" ~i~ #j";
    const std::string link = "![" + escape_markdown_alt(description) + "](images/01.png)";
    EXPECT_EQ(error_text([&] {
                  check_reader_view(link, {.images = {description}, .image_form = ImageForm::links});
              }),
              PASSES);
}

}  // namespace
}  // namespace clipwell
