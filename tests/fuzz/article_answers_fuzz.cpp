// The chat model's answers: an article plan over a transcript, a format plan over the body, and a stored
// draft read back. Input: transcript, NUL, article answer, NUL, format answer, NUL, stored draft.
#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // Transcripts are written by the program, and answers and drafts are decoded as UTF-8 before they get
    // here.
    if (!clipwell::is_valid_utf8(text)) return 0;
    const auto parts = clipwell::fuzz::input_parts(text, 4);
    const std::string& transcript = parts[0];
    const std::string article_answer = parts.size() > 1 ? parts[1] : "";
    const std::string format_answer = parts.size() > 2 ? parts[2] : "";
    const std::string draft = parts.size() > 3 ? parts[3] : "";
    try {
        const clipwell::Article article = clipwell::parse_article_plan(article_answer, transcript, 2);
        const auto anchors = clipwell::_layout_anchors(article.markdown);
        const clipwell::MarkdownFormatPlan plan =
            clipwell::parse_markdown_format_plan(format_answer, anchors);
        (void)clipwell::apply_markdown_format_plan(article.markdown, plan.headings, plan.paragraph_starts,
                                                   plan.bold);
    } catch (const clipwell::ClipwellError&) {
    }
    try {
        (void)clipwell::parse_article_json(draft);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
