#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/acquisition/source.h"
#include "clipwell/articles/article.h"
#include "clipwell/articles/article_markdown.h"

// The assemble stage: article.md, YAML front matter for a blog followed by the body with every image
// placeholder replaced by a link to its screenshot.
namespace clipwell {

inline constexpr const char* ARTICLE_MARKDOWN_NAME = "article.md";

// A wall-clock time without a time zone.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalDateTime local_now();

// "%Y-%m-%d %H:%M:%S".
std::string format_local_date_time(const LocalDateTime& time);

// article.md's text: the front matter between "---" lines (customer-id, title, date, tags, categories,
// comments, thumbnail, description, in this order), an empty line, `body` and a line feed. Values that YAML
// would read as something other than text are quoted; read_article_markdown gives the record and the body
// back.
std::string article_markdown_text(const ArticleFrontMatter& front_matter, std::string_view body);

// The body of article.md: the article's markdown with the k-th placeholder replaced by
// "![{description}](images/NN.png)", the description escaped so that it can only be the alt text, trimmed.
std::string _linked_body(const Article& article);

// Raises ClipwellError unless a reader of `body` sees the draft's headings, its images linked in order and
// the transcript's words as the prose.
void _check_linked_body(std::string_view body, const Article& article, std::string_view transcript);

// What an assembled article.md says of the choices assembly takes from options.
struct ArticleChoices {
    std::optional<std::string> category = {};
    std::optional<std::vector<std::string>> tags = {};
};

// The category and tags in the front matter of `work_dir`/article.md. A missing or unreadable file, or an
// empty value, gives absent: assembly then falls back to the draft's, as it would without an override.
ArticleChoices read_article_choices(const std::filesystem::path& work_dir);

// Writes `work_dir`/article.md with one write and returns its text. Each placeholder becomes an image link; a
// missing image raises ClipwellError "缺少文章图片：{file name}" and writes nothing, and so does a body that
// a reader would not see as `work_dir`/transcript.txt's words under the draft's headings. A non-empty
// `category_override` or `tags_override` replaces the article's own; `now` defaults to the current local
// time.
std::string assemble_markdown(const Article& article, const VideoMetadata& metadata,
                              const std::filesystem::path& work_dir,
                              const std::optional<std::string>& category_override = std::nullopt,
                              const std::optional<std::vector<std::string>>& tags_override = std::nullopt,
                              const std::optional<LocalDateTime>& now = std::nullopt);

}  // namespace clipwell
