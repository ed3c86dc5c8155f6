/*
 * Parses Markdown with cmark and compares what a reader would be shown with what the program meant
 * to write. Reader collects headings, images and prose in one walk of the tree, and
 * check_reader_view then compares them in that order, raising ClipwellError at the first
 * difference. Structure the program never writes is refused during the walk, so that error comes
 * before any comparison. Headings and images must match exactly, prose only in its counted
 * characters.
 */
#include "clipwell/articles/reader_view.h"

#include <cmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

// Freeing the document node frees the tree below it, so only the root is owned; nodes got from the
// iterator are borrowed.
struct CmarkNodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct CmarkIterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using CmarkNode = std::unique_ptr<cmark_node, CmarkNodeDeleter>;
using CmarkIter = std::unique_ptr<cmark_iter, CmarkIterDeleter>;

constexpr const char* PROSE_CHANGED =
    "文章按 Markdown 显示的正文与转写稿不一致；标题、图片描述和排版计划都不能改动或带入正文文字。";

// For placeholders, `alt_or_comment` is the whole HTML comment and `target` stays empty; for links
// they are the alt text and the image's path.
struct ShownImage {
    std::string alt_or_comment = {};
    std::string target = {};
};

// What a reader is shown, element by element.
struct ReaderView {
    std::string prose = {};  // the shown characters of paragraphs, without white space and punctuation
    std::vector<ReaderHeading> headings = {};
    std::vector<ShownImage> images = {};
};

// Characters as the conservation check counts them: everything but white space and punctuation.
std::string counted_characters(std::string_view text) {
    // Works on code points, since a punctuation mark outside ASCII takes several bytes in UTF-8
    // and a test of single bytes could not recognise it. "a b, c" becomes "abc".
    std::u32string kept;
    for (const char32_t c : to_u32(text)) {
        if (!is_whitespace(c) && !is_punctuation(c)) kept += c;
    }
    return to_utf8(kept);
}

// Images and bold text have names here although the program writes them, because they are refused
// in a heading or in alt text.
const char* structure_name(cmark_node_type type) {
    switch (type) {
        case CMARK_NODE_BLOCK_QUOTE:
            return "引用";
        case CMARK_NODE_LIST:
        case CMARK_NODE_ITEM:
            return "列表";
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_CODE:
            return "代码";
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
            return "HTML";
        case CMARK_NODE_THEMATIC_BREAK:
            return "分隔线";
        case CMARK_NODE_LINK:
            return "链接";
        case CMARK_NODE_IMAGE:
            return "图片";
        case CMARK_NODE_STRONG:
            return "加粗";
        case CMARK_NODE_EMPH:
            return "强调";
        default:
            return "结构";
    }
}

// Callers rely on this never returning: the HTML block case of Reader::enter would otherwise go on
// to record the block as an image.
[[noreturn]] void refuse_structure(cmark_node_type type, bool in_heading) {
    throw ClipwellError(std::string("文章按 Markdown 显示时") + (in_heading ? "标题里" : "") +
                        "出现了程序不会写出的" + structure_name(type) +
                        "；转写稿、标题和图片描述都只能显示为文字。");
}

// cmark returns null for a node without literal text, and a std::string must not be built from
// null.
std::string literal_of(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? literal : "";
}

// cmark keeps the line end in an HTML block's literal, while written_image gives the comment
// without one; untrimmed, the two would never be equal.
std::string without_final_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Walks the tree once, parents before children. Headings and alt texts are read as plain text only; whatever
// the program never writes (a list, a quotation, a link, ...) is refused when it is entered, before its
// children are looked at.
class Reader {
  public:
    explicit Reader(ImageForm form) : form_(form) {}

    void enter(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
            case CMARK_NODE_DOCUMENT:
            case CMARK_NODE_PARAGRAPH:
                return;
            case CMARK_NODE_HEADING:
                // The text starts empty and is filled by the text nodes below the heading, until
                // exit puts `place_` back to prose.
                view_.headings.push_back({cmark_node_get_heading_level(node), ""});
                place_ = Place::heading;
                return;
            case CMARK_NODE_HTML_BLOCK:
                // A placeholder alone on its line is an HTML block. One in the middle of a
                // sentence is inline HTML instead, which falls to the default case and is refused
                // in both forms.
                if (form_ != ImageForm::placeholders) refuse_structure(type, false);
                view_.images.push_back({without_final_line_ends(literal_of(node)), ""});
                return;
            case CMARK_NODE_IMAGE:
                return enter_image(node);
            case CMARK_NODE_TEXT:
                return add_text(literal_of(node));
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                // In prose the line feed is dropped with other white space; in a heading or alt
                // text it stays, so text broken over two lines differs from the same words on one.
                return add_text("\n");
            case CMARK_NODE_STRONG:
            case CMARK_NODE_EMPH:
                if (place_ != Place::prose) refuse_structure(type, place_ == Place::heading);
                return;
            default:
                refuse_structure(type, place_ == Place::heading);
        }
    }

    void exit(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        // Going back to prose needs no stack of places: an image is entered only from prose, so it
        // is never inside a heading or another image.
        if (type == CMARK_NODE_HEADING || type == CMARK_NODE_IMAGE) place_ = Place::prose;
    }

    const ReaderView& view() const { return view_; }

  private:
    enum class Place { prose, heading, image };

    void enter_image(cmark_node* node) {
        if (form_ != ImageForm::links || place_ != Place::prose) {
            refuse_structure(CMARK_NODE_IMAGE, place_ == Place::heading);
        }
        const char* title = cmark_node_get_title(node);
        if (title && *title) throw ClipwellError("文章按 Markdown 显示的图片带有程序不会写出的标题文字。");
        const char* url = cmark_node_get_url(node);
        view_.images.push_back({"", url ? url : ""});
        place_ = Place::image;
    }

    void add_text(const std::string& text) {
        switch (place_) {
            case Place::prose:
                view_.prose += counted_characters(text);
                return;
            case Place::heading:
                view_.headings.back().text += text;
                return;
            case Place::image:
                view_.images.back().alt_or_comment += text;
                return;
        }
    }

    ImageForm form_;
    Place place_ = Place::prose;
    ReaderView view_;
};

ReaderView read_as_reader(std::string_view markdown, ImageForm form) {
    const CmarkNode document(cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
    if (!document) throw ClipwellError("无法按 Markdown 读取文章。");
    // Declared after the document so that it is destroyed first, while the tree it walks still
    // exists.
    const CmarkIter iter(cmark_iter_new(document.get()));
    Reader reader(form);
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        // cmark reports leaves such as text with an enter event only; containers, even empty ones,
        // get an exit event too, which is what resets the reader's place.
        if (event == CMARK_EVENT_ENTER) {
            reader.enter(node);
        } else {
            reader.exit(node);
        }
    }
    return reader.view();
}

// How the program writes the k-th image (from 1) in the given form.
ShownImage written_image(const std::string& description, std::size_t k, ImageForm form) {
    if (form == ImageForm::placeholders) return {"<!-- IMG: " + description + " -->", ""};
    // Just large enough for a 64-bit number: 7 characters of "images/", up to 20 digits, 4 of
    // ".png" and the closing zero make 32. The padding gives "images/03.png" for 3 and
    // "images/100.png" for 100.
    char target[32];
    std::snprintf(target, sizeof target, "images/%02zu.png", k);
    return {description, target};
}

void compare_headings(const std::vector<ReaderHeading>& shown, const std::vector<ReaderHeading>& expected) {
    // Runs to the longer length, so a missing or extra heading is found as well. With 2 shown and
    // 3 expected, the third round has nothing shown and reports the expected text.
    for (std::size_t i = 0; i < std::max(shown.size(), expected.size()); ++i) {
        if (i < shown.size() && i < expected.size() && shown[i] == expected[i]) continue;
        const std::string& text = i < shown.size() ? shown[i].text : expected[i].text;
        throw ClipwellError("文章按 Markdown 显示的标题与计划不一致：" + text);
    }
}

void compare_images(const std::vector<ShownImage>& shown, const ReaderExpectation& expected) {
    for (std::size_t i = 0; i < std::max(shown.size(), expected.images.size()); ++i) {
        if (i < shown.size() && i < expected.images.size()) {
            const ShownImage written = written_image(expected.images[i], i + 1, expected.image_form);
            if (shown[i].alt_or_comment == written.alt_or_comment && shown[i].target == written.target)
                continue;
        }
        // Names the planned description where there is one, and the shown text only for an image
        // beyond the planned ones.
        const std::string& text = i < expected.images.size() ? expected.images[i] : shown[i].alt_or_comment;
        throw ClipwellError("文章按 Markdown 显示的图片与计划不一致：" + text);
    }
}

}  // namespace

void check_reader_view(std::string_view markdown, const ReaderExpectation& expected) {
    const ReaderView view = read_as_reader(markdown, expected.image_form);
    compare_headings(view.headings, expected.headings);
    compare_images(view.images, expected);
    // Comes last so that a spoken line shown as a heading is reported as that heading, not merely
    // as missing prose.
    if (view.prose != counted_characters(expected.transcript)) throw ClipwellError(PROSE_CHANGED);
}

}  // namespace clipwell
