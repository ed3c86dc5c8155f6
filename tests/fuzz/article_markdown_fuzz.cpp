// article.md as a user may have edited it, read back by the reader the desktop preview and a retake use.
// Input: the file's bytes. The reader never throws; what it reads, written again, reads back the same.
#include <cstdlib>

#include "clipwell/articles/article_markdown.h"
#include "clipwell/articles/markdown_assembly.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const clipwell::ArticleMarkdown read =
        clipwell::read_article_markdown(clipwell::fuzz::input_text(data, size));
    const clipwell::ArticleMarkdown again =
        clipwell::read_article_markdown(clipwell::article_markdown_text(read.front_matter, read.body));
    if (!again.front_matter_readable || again.front_matter != read.front_matter || again.body != read.body) {
        std::abort();
    }
    return 0;
}
