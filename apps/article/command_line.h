#pragma once

#include <iostream>
#include <optional>

#include "clipwell/article_pipeline/pipeline.h"

// The article command line: clipwell_article [url] [options].
namespace clipwell {

inline constexpr const char* ARTICLE_PROGRAM_NAME = "clipwell_article";
inline constexpr const char* ARTICLE_PROGRAM_DESCRIPTION =
    "把本地或在线视频中的讲话整理成带配图的 Markdown 博客文章。";

// The options of a command line, or the exit code to end with at once: 0 after --help, 2 for a malformed
// command line (the usage line and the error written to `err`).
struct ParsedArticleCommandLine {
    std::optional<ArticleOptions> options;
    int exit_code = 0;
    bool update_extractor = false;  // --update-extractor: update the extractor instead of a run
};
ParsedArticleCommandLine parse_args(int argc, const char* const* argv, std::ostream& out = std::cout,
                                    std::ostream& err = std::cerr);

// The whole program → its exit code: 0 done, 1 an error or a failed batch row, 2 a malformed command line,
// 130 Ctrl+C.
int article_main(int argc, const char* const* argv);

}  // namespace clipwell
