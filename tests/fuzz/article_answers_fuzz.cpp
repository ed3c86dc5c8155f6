// The chat model's answers: an article plan over a transcript, a format plan over the body, and a stored
// draft read back. Input: transcript, NUL, article answer, NUL, format answer, NUL, stored draft.
#include "fuzz_input.h"
#include "reelnote/articles/article_plan.h"
#include "reelnote/articles/format_plan.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // Transcripts are written by the program, and answers and drafts are decoded as UTF-8 before they get here.
    if (!reelnote::is_valid_utf8(text)) return 0;
    const auto parts = clipwell::fuzz::input_parts(text, 4);
    const std::string& transcript = parts[0];
    const std::string article_answer = parts.size() > 1 ? parts[1] : "";
    const std::string format_answer = parts.size() > 2 ? parts[2] : "";
    const std::string draft = parts.size() > 3 ? parts[3] : "";
    try {
        const reelnote::Article article = reelnote::parse_article_plan(article_answer, transcript, 2);
        const auto anchors = reelnote::_layout_anchors(article.markdown);
        const reelnote::MarkdownFormatPlan plan = reelnote::parse_markdown_format_plan(format_answer, anchors);
        (void)reelnote::apply_markdown_format_plan(article.markdown, plan.headings, plan.paragraph_starts, plan.bold);
    } catch (const reelnote::ReelnoteError&) {
    }
    try {
        (void)reelnote::parse_article_json(draft);
    } catch (const reelnote::ReelnoteError&) {
    }
    return 0;
}
