// The promise of the article builder, as a property: whatever the chat model answers, the answer is refused
// with a ClipwellError or it gives a document whose prose, as the reference CommonMark parser reads it, holds
// exactly the transcript's spoken characters. The answers go through every step of the road: plan, format,
// the whole draft, the image links of article.md and the checks of each. The prose is read here by a walk of
// its own, so the harness does not trust the reader-view check it exercises.
// Input: image count (first byte, modulo 4), plan answer, NUL, format answer.
#include <cmark.h>

#include <cstdlib>
#include <memory>

#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/articles/polish.h"
#include "clipwell/articles/polish_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "fuzz_input.h"

namespace {

// A few hundred spoken characters, long enough to be formatted, with lines that CommonMark would read as
// structure if they were written as they are.
const std::string TRANSCRIPT =
    "今天我们来聊一聊怎么在家里做出一杯好喝的手冲咖啡。\n"
    "1. 第一步是选豆，新鲜烘焙的豆子风味更足。\n"
    "- 第二步是研磨，研磨的均匀度决定了提取是否均匀。\n"
    "# 第三步是控制水温，一般在九十度左右。\n"
    "> 有人说水温越高越好，其实并不是这样。\n"
    "粉水比建议在 1:15 到 1:16 之间，也就是 15 克粉配 240 克水。\n"
    "冲煮时先用少量热水闷蒸三十秒，让咖啡粉充分排气。\n"
    "然后分两到三次注水，总时间控制在两分钟左右。\n"
    "如果味道偏酸，可以把研磨调细一点；如果偏苦，就调粗一点。\n"
    "<b>器具</b>方面，一个滤杯、一把手冲壶和一台电子秤就够了。\n"
    "常见的误区是**只看器具**不看豆子，还有[说明书](不看)和 &amp; 之类的符号。\n"
    "最后，多喝多练，你会找到自己喜欢的味道。";

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

std::string counted(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : clipwell::to_u32(text)) {
        if (!clipwell::is_whitespace(c) && !clipwell::is_punctuation(c)) kept += c;
    }
    return clipwell::to_utf8(kept);
}

// Every literal a reader is shown outside headings and image alt texts: text, code and inline HTML alike.
// HTML blocks are the drafts' placeholder comments; a reader does not see them.
std::string shown_prose(const std::string& markdown) {
    const std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
    const std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
    std::string prose;
    int hidden = 0;
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_HEADING || type == CMARK_NODE_IMAGE) {
            hidden += event == CMARK_EVENT_ENTER ? 1 : -1;
            continue;
        }
        if (event != CMARK_EVENT_ENTER || hidden > 0 || type == CMARK_NODE_HTML_BLOCK) continue;
        if (const char* literal = cmark_node_get_literal(node)) prose += literal;
    }
    return counted(prose);
}

void require_spoken_prose(const std::string& markdown) {
    if (shown_prose(markdown) != counted(TRANSCRIPT)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // Answers are decoded as UTF-8 before they get here.
    if (text.empty() || !clipwell::is_valid_utf8(text)) return 0;
    const long long image_count = static_cast<unsigned char>(text[0]) % 4;
    const auto parts = clipwell::fuzz::input_parts(std::string_view(text).substr(1), 2);
    const std::string format_answer = parts.size() > 1 ? parts[1] : "";
    try {
        const clipwell::Article plan = clipwell::_checked_article_plan(parts[0], TRANSCRIPT, image_count);
        const auto anchors = clipwell::_layout_anchors(plan.markdown);
        const clipwell::FormattedBody body =
            clipwell::_checked_markdown_format(format_answer, TRANSCRIPT, plan.markdown, anchors);
        clipwell::Article article = plan;
        article.markdown = clipwell::_checked_article_markdown(TRANSCRIPT, plan, body);
        require_spoken_prose(article.markdown);
        const std::string linked = clipwell::_linked_body(article);
        clipwell::_check_linked_body(linked, article, TRANSCRIPT);
        require_spoken_prose(linked);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
