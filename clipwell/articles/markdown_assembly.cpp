#include "clipwell/articles/markdown_assembly.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/markdown_escape.h"
#include "clipwell/articles/reader_view.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/calendar.h"
#include "clipwell/transcription/transcript.h"

namespace clipwell {

namespace fs = std::filesystem;

LocalDateTime local_now() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string format_local_date_time(const LocalDateTime& time) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return buffer;
}

namespace {

// Plain scalars that a YAML reader would take for something other than text: null, booleans, numbers,
// sexagesimal numbers and time stamps of YAML 1.1 and of the 1.2 core schema (blog engines read with either),
// and the merge and value keys. The emitter itself only guards against what is not plain-writable at all.
bool reads_as_other_type(const std::string& text) {
    static const Regex typed(
        "~|null|Null|NULL"
        "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?0b[01_]+|[-+]?0o?[0-7_]+|[-+]?0x[0-9a-fA-F_]+|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])*"
        "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
        "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
        "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \\t].*)?"
        "|<<|=");
    return typed.full_match(text).has_value();
}

void emit_text(YAML::Emitter& out, const std::string& text) {
    // A carriage return survives only as an escape: written as is, a reader takes it for a line end's.
    if (text.find('\r') != std::string::npos) {
        out << YAML::DoubleQuoted;
    } else if (text.empty() || reads_as_other_type(text)) {
        out << YAML::SingleQuoted;
    }
    out << text;
}

// The emitter indents a block sequence under its key; the front matter keeps the items at the key's level.
std::string unindent_sequence(const std::string& yaml, const std::string& key_line) {
    std::string result;
    bool inside = false;
    std::size_t start = 0;
    while (start < yaml.size()) {
        std::size_t end = yaml.find('\n', start);
        end = end == std::string::npos ? yaml.size() : end + 1;
        std::string_view line(yaml.data() + start, end - start);
        if (inside && line.starts_with("  ")) {
            line.remove_prefix(2);
        } else {
            inside = line == key_line + "\n";
        }
        result += line;
        start = end;
    }
    return result;
}

// Empty as "[]"; otherwise one item a line.
void emit_list(YAML::Emitter& out, const std::vector<std::string>& items) {
    if (items.empty()) out << YAML::Flow;
    out << YAML::BeginSeq;
    for (const std::string& item : items) emit_text(out, item);
    out << YAML::EndSeq;
}

std::string front_matter_yaml(const ArticleFrontMatter& front) {
    YAML::Emitter out;
    out.SetOutputCharset(YAML::EmitNonAscii);
    out << YAML::BeginMap;
    out << YAML::Key << "customer-id" << YAML::Value;
    emit_text(out, front.customer_id);
    out << YAML::Key << "title" << YAML::Value;
    emit_text(out, front.title);
    // Quoted, as a date reads as a time stamp otherwise.
    out << YAML::Key << "date" << YAML::Value;
    emit_text(out, front.date);
    out << YAML::Key << "tags" << YAML::Value;
    emit_list(out, front.tags);
    // A blog takes one category as a value; none is written as ''.
    out << YAML::Key << "categories" << YAML::Value;
    if (front.categories.size() > 1) {
        emit_list(out, front.categories);
    } else {
        emit_text(out, front.categories.empty() ? std::string() : front.categories.front());
    }
    out << YAML::Key << "comments" << YAML::Value << false;
    out << YAML::Key << "thumbnail" << YAML::Value;
    emit_text(out, front.thumbnail);
    out << YAML::Key << "description" << YAML::Value;
    emit_text(out, front.description);
    out << YAML::EndMap;
    if (!out.good()) throw std::runtime_error("YAML: " + out.GetLastError());
    return unindent_sequence(unindent_sequence(out.c_str(), "tags:"), "categories:") + "\n";
}

// The headings the draft writes: every line of one to three "#", in order. A reader that shows another
// heading, or shows one of these otherwise, is reading text the program did not mean as one.
std::vector<ReaderHeading> draft_headings(const std::string& markdown) {
    static const Regex heading_lines("(*LF)^(#{1,3})[ \\t]+(\\S.*?)[ \\t]*$", Regex::MULTILINE);
    std::vector<ReaderHeading> headings;
    for (const auto& match : heading_lines.find_all(markdown)) {
        headings.push_back({static_cast<int>(match.group(1)->size()), *match.group(2)});
    }
    return headings;
}

std::string transcript_of(const fs::path& work_dir) {
    const fs::path path = work_dir / TRANSCRIPT_TXT_NAME;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        throw ClipwellError(std::string("缺少 ") + TRANSCRIPT_TXT_NAME +
                            "，无法核对文章正文；请从 transcribe 阶段重试。");
    }
    return read_utf8_text_file(path);
}

}  // namespace

std::string _linked_body(const Article& article) {
    std::size_t next = 0;
    return strip(image_pattern().replace(article.markdown, [&](const Regex::Match& match) {
        return "![" + escape_markdown_alt(strip(*match.group(1))) + "](" + IMAGES_DIR_NAME + "/" +
               image_file_name(++next) + ")";
    }));
}

void _check_linked_body(std::string_view body, const Article& article, std::string_view transcript) {
    check_reader_view(body, {.transcript = transcript,
                             .headings = draft_headings(article.markdown),
                             .images = find_image_placeholders(article.markdown),
                             .image_form = ImageForm::links});
}

std::string article_markdown_text(const ArticleFrontMatter& front_matter, std::string_view body) {
    return "---\n" + front_matter_yaml(front_matter) + "---\n\n" + std::string(body) + "\n";
}

ArticleChoices read_article_choices(const fs::path& work_dir) {
    std::string text;
    try {
        text = read_text_file(work_dir / ARTICLE_MARKDOWN_NAME);
    } catch (const std::exception&) {
        return {};
    }
    const ArticleFrontMatter front = read_article_markdown(text).front_matter;
    ArticleChoices choices;
    // Assembly writes one category; several (a hand edit) are none it could write back.
    if (front.categories.size() == 1) choices.category = front.categories.front();
    if (!front.tags.empty()) choices.tags = front.tags;
    return choices;
}

std::string assemble_markdown(const Article& article, const VideoMetadata& metadata, const fs::path& work_dir,
                              const std::optional<std::string>& category_override,
                              const std::optional<std::vector<std::string>>& tags_override,
                              const std::optional<LocalDateTime>& now) {
    const std::vector<std::string> descriptions = find_image_placeholders(article.markdown);
    for (std::size_t k = 1; k <= descriptions.size(); ++k) {
        const std::string name = image_file_name(k);
        if (!fs::exists(work_dir / IMAGES_DIR_NAME / name)) throw ClipwellError("缺少文章图片：" + name);
    }
    const std::string body = _linked_body(article);
    _check_linked_body(body, article, transcript_of(work_dir));

    const bool new_tags = tags_override && !tags_override->empty();
    const std::string& category =
        category_override && !category_override->empty() ? *category_override : article.category;
    const ArticleFrontMatter front_matter{
        .customer_id = "video-" + metadata.id,
        .title = article.title,
        .date = format_local_date_time(now ? *now : local_now()),
        .tags = new_tags ? *tags_override : article.tags,
        .categories = category.empty() ? std::vector<std::string>() : std::vector<std::string>{category},
        .thumbnail =
            descriptions.empty() ? std::string() : std::string(IMAGES_DIR_NAME) + "/" + image_file_name(1),
        .description = article.description};
    const std::string text = article_markdown_text(front_matter, body);
    fs::create_directories(work_dir);
    remove_abandoned_entries(work_dir, ARTICLE_MARKDOWN_NAME, ".tmp-");
    save_whole_file(work_dir / ARTICLE_MARKDOWN_NAME, text);
    return text;
}

}  // namespace clipwell
