/*
 * Turns a transcript into a checked draft through two loops of model requests. polish_article asks
 * until an answer passes as a plan, then hands that plan to format_article_markdown, which asks
 * the same way for the layout; the title and the formatted body are then joined, checked as a
 * whole and written. A ClipwellError from a check inside a loop becomes the text of the next
 * attempt. Errors from the request itself or from cancellation are raised outside the try blocks
 * and leave the loops at once.
 */
#include "clipwell/articles/polish.h"
#include "clipwell/articles/polish_internal.h"

#include <iostream>

#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/article_plan_internal.h"
#include "clipwell/articles/chat_client_internal.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/format_plan.h"
#include "clipwell/articles/format_plan_internal.h"
#include "clipwell/articles/reader_view.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

using detail::_polish_retry_message;

namespace {

// An observer hears of every attempt, the first included; standard output shows only the later
// ones, because the first has no refusal to print.
void report_attempt(const PolishRequest& request, PolishAttempt attempt) {
    if (request.attempt_observer) {
        request.attempt_observer(attempt);
    } else if (attempt.attempt > 1) {
        std::cout << "[" << attempt.stage << "] 第 " << attempt.attempt << "/" << POLISH_MAX_ATTEMPTS
                  << " 次尝试：" << attempt.refusal << std::endl;
    }
}

// A retry is the first conversation plus one more user message. The refused answer is not sent
// back and retry_text holds only the latest refusal, so a request has three messages at most,
// however many attempts have failed.
ChatRequest chat_request(const Config& config, const char* label, const char* system_prompt,
                         std::string prompt, const std::optional<std::string>& retry_text) {
    ChatRequest request{.model = config.article_model,
                        .messages = {{"system", system_prompt}, {"user", std::move(prompt)}},
                        .label = label};
    if (retry_text) request.messages.push_back({"user", *retry_text});
    return request;
}

std::string titled_markdown(std::string_view title, std::string_view body) {
    return "# " + std::string(title) + "\n\n" + std::string(body);
}

// The headings a reader must find, in document order. A plan's body is checked with the title and
// no sections, a formatted body with sections and no title, the whole article with both.
std::vector<ReaderHeading> reader_headings(std::optional<std::string_view> title,
                                           const std::vector<SectionHeading>& sections) {
    std::vector<ReaderHeading> headings;
    if (title) headings.push_back({1, std::string(*title)});
    for (const auto& section : sections) headings.push_back({section.level, section.title});
    return headings;
}

// The JSON draft is the one later stages read; the Markdown draft is its copy for reading. Both new files are
// whole on disk before either replaces its old one, so a full disk leaves the old pair; the Markdown copy is
// replaced first, so a JSON draft never stands beside the copy of an earlier run.
void write_drafts(const std::filesystem::path& work_dir, const Article& article) {
    std::filesystem::create_directories(work_dir);
    remove_abandoned_entries(work_dir, "article.", ".tmp-");
    save_whole_file_with(work_dir / ARTICLE_DRAFT_JSON, [&](const std::filesystem::path& temporary) {
        // The order in this callback matters: the JSON text goes to its temporary file, the nested
        // save then replaces the Markdown copy, and only after the callback returns does the JSON
        // draft take its final name.
        write_text_file(temporary, article_draft_json(article));
        // The article begins with its "# " title line, so trimming it removes trailing white space only.
        save_whole_file(work_dir / ARTICLE_DRAFT_MD, strip(article.markdown) + "\n");
    });
}

}  // namespace

void detail::_require_plan_placeholders(const std::vector<std::string>& planned, std::string_view formatted) {
    // Whole lists are compared, so a planned [a, b] is refused when the body holds [b, a], [a] or
    // [a, b, b].
    if (find_image_placeholders(formatted) != planned) {
        throw ClipwellError("排版后的图片占位符与文章计划不一致；标题和加粗都不能包含图片占位符。");
    }
}

// `failed_attempt` is the number of the answer just refused, not of the one being asked for: the
// text sent with attempt 2 speaks of attempt 1.
std::string detail::_polish_retry_message(std::string_view error, int failed_attempt, long long image_count) {
    return "第 " + std::to_string(failed_attempt) + " 次输出未通过程序校验：" + std::string(error) +
           "\n请重新输出完整 JSON，不要解释，也不要返回正文。images 必须恰好包含 " +
           std::to_string(image_count) +
           " 项；after 必须逐字取自转写稿、在转写稿中仅出现一次且不能重复使用。";
}

// The messages raised here reach the model through _polish_retry_message, so each has to tell it
// what to change. plan.markdown has no title line yet; the title is put over it only for the last
// check.
Article _checked_article_plan(std::string_view content, std::string_view transcript, long long image_count) {
    Article plan = parse_article_plan(content, transcript, image_count);
    validate_faithful_markdown(transcript, plan.markdown);
    const std::size_t placed = find_image_placeholders(plan.markdown).size();
    // The count is cast to the signed type, since a signed `image_count` compared with a size_t
    // would be converted to unsigned. With 3 images asked for and 2 placed, the plan is refused.
    if (static_cast<long long>(placed) != image_count) {
        throw ClipwellError("文章模型插入了 " + std::to_string(placed) + " 张图，但要求 " +
                            std::to_string(image_count) + " 张；请从 polish 阶段重试。");
    }
    // The title is read here, with the body it will head, so that a title a reader would not see as it stands
    // is asked for again.
    check_reader_view(titled_markdown(plan.title, plan.markdown),
                      {.transcript = transcript,
                       .headings = reader_headings(plan.title, {}),
                       .images = find_image_placeholders(plan.markdown)});
    return plan;
}

// The plan's headings are returned with the body because _checked_article_markdown needs them
// again to check the joined article.
FormattedBody _checked_markdown_format(std::string_view content, std::string_view transcript,
                                       std::string_view markdown, const std::vector<LayoutAnchor>& anchors) {
    const MarkdownFormatPlan plan = parse_markdown_format_plan(content, anchors);
    std::string formatted =
        apply_markdown_format_plan(markdown, plan.headings, plan.paragraph_starts, plan.bold);
    validate_faithful_markdown(transcript, formatted, std::nullopt, true);
    validate_markdown_structure(transcript, formatted, false);
    // Read from the body before layout, so that the formatted text is measured against the plan
    // and not against itself.
    const std::vector<std::string> placeholders = find_image_placeholders(markdown);
    detail::_require_plan_placeholders(placeholders, formatted);
    check_reader_view(formatted, {.transcript = transcript,
                                  .headings = reader_headings(std::nullopt, plan.headings),
                                  .images = placeholders});
    return {std::move(formatted), plan.headings};
}

FormattedBody format_article_markdown(const PolishRequest& request, const Article& plan, ChatClient& client) {
    const std::string_view transcript = request.transcript;
    const std::string_view markdown = plan.markdown;
    // The length is counted in characters of the normalized transcript, not in bytes: a common
    // Chinese character takes three bytes in UTF-8, so size() would pass the limit at about a
    // third of the length. A short text returns no headings, and the final check then expects the
    // title alone.
    if (code_point_count(normalize_spoken_content(transcript)) < STRUCTURED_MARKDOWN_MIN_CHARS) {
        return {std::string(markdown), {}};
    }
    const std::vector<LayoutAnchor> anchors = _layout_anchors(markdown);
    // Raised before the loop, because the anchors come from the plan's own body and another
    // request would not change them.
    if (anchors.empty()) throw ClipwellError("正文中没有可用的排版锚点。");
    const std::string prompt = _format_article_prompt(plan.title, anchors);

    std::optional<std::string> retry_text;
    std::string refusal;
    // The loop has no end condition: it is left by the return or by a throw, and the last
    // attempt's handler always throws.
    for (int attempt = 1;; ++attempt) {
        _raise_if_cancelled(request.cancel_check);
        report_attempt(request, {.stage = "format", .attempt = attempt, .refusal = refusal});
        const std::string content = _chat_content(
            client, chat_request(request.config, "format", FORMAT_SYSTEM_PROMPT, prompt, retry_text),
            request.cancel_check);
        try {
            return _checked_markdown_format(content, transcript, markdown, anchors);
        } catch (const ClipwellError& error) {
            if (attempt == POLISH_MAX_ATTEMPTS) throw ArticlePlansRefused(error.what(), error.cause());
            retry_text = _format_retry_message(error.what(), attempt);
            refusal = error.what();
        }
    }
}

// Checks the joined text although both parts passed before, and takes the expected placeholders
// from the plan, not from the body. It runs after both loops, so a refusal here goes to the caller
// and is not retried.
std::string _checked_article_markdown(std::string_view transcript, const Article& plan,
                                      const FormattedBody& body) {
    std::string markdown = titled_markdown(plan.title, body.markdown);
    validate_faithful_markdown(transcript, markdown, plan.title, true);
    validate_markdown_structure(transcript, markdown, true);
    check_reader_view(markdown, {.transcript = transcript,
                                 .headings = reader_headings(plan.title, body.headings),
                                 .images = find_image_placeholders(plan.markdown)});
    return markdown;
}

// polish_article sets article.markdown to the joined text before the drafts are written, so the
// "markdown" value there includes the title line.
std::string article_draft_json(const Article& article) {
    const Json draft = {{"title", article.title},
                        {"description", article.description},
                        {"tags", article.tags},
                        {"category", article.category},
                        {"markdown", article.markdown}};
    return dump_json(draft);
}

Article polish_article(const PolishRequest& request) {
    const std::string& transcript = request.transcript;
    // Bad input is refused before a client is made or a request is sent.
    if (is_blank(transcript)) throw ClipwellError("转写稿为空，不能生成文章。");
    if (request.image_count < 0) throw ClipwellError("图片数量不能小于 0。");
    // Owns the client made here and outlives both loops, which use it through the reference below;
    // a client given by the caller is only borrowed.
    std::optional<ChatClient> own_client;
    if (!request.client) own_client.emplace(_create_chat_client(request.config));
    ChatClient& client = request.client ? *request.client : *own_client;

    const std::string prompt =
        _article_prompt(transcript, request.video_title, request.image_count, request.category_override);
    std::optional<std::string> retry_text;
    std::string refusal;
    Article plan;
    for (int attempt = 1;; ++attempt) {
        _raise_if_cancelled(request.cancel_check);
        report_attempt(request, {.stage = "polish", .attempt = attempt, .refusal = refusal});
        const std::string content = _chat_content(
            client, chat_request(request.config, "polish", ARTICLE_SYSTEM_PROMPT, prompt, retry_text),
            request.cancel_check);
        try {
            plan = _checked_article_plan(content, transcript, request.image_count);
            break;
        } catch (const ClipwellError& error) {
            // With a limit of 5, refusals 1 to 4 set the retry text and go round again, and the
            // fifth becomes ArticlePlansRefused with the last message and its cause.
            if (attempt == POLISH_MAX_ATTEMPTS) throw ArticlePlansRefused(error.what(), error.cause());
            retry_text = _polish_retry_message(error.what(), attempt, request.image_count);
            refusal = error.what();
        }
    }

    // The plan is settled from here on: a refused layout is asked for again, but never leads to a
    // new plan.
    const FormattedBody body = format_article_markdown(request, plan, client);
    Article article = plan;
    article.markdown = _checked_article_markdown(transcript, plan, body);

    // An empty override counts as none and keeps the model's choice. The category override was
    // already in the prompt and is set again here, so the draft has it whatever the model
    // answered; the tags are replaced only here.
    if (request.tags_override && !request.tags_override->empty()) article.tags = *request.tags_override;
    if (request.category_override && !request.category_override->empty())
        article.category = *request.category_override;

    // The last point at which cancelling leaves an earlier run's drafts untouched.
    _raise_if_cancelled(request.cancel_check);
    write_drafts(request.work_dir, article);
    return article;
}

}  // namespace clipwell
