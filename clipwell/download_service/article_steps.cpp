#include "clipwell/download_service/article_steps.h"

#include <chrono>
#include <optional>

#include "clipwell/article_pipeline/pipeline_internal.h"
#include "clipwell/articles/polish.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/net/http_session.h"

namespace clipwell::download_service {

namespace fs = std::filesystem;
using clipwell::ArticleStep;
using clipwell::ArticleStepProgress;
using clipwell::ClipwellError;

namespace {

int step_percent(const ArticleStepProgress& progress) {
    const auto attempt = static_cast<int>(progress.number);
    switch (progress.step) {
        case ArticleStep::plan:
            return 5 + 5 * (attempt - 1);
        case ArticleStep::format:
            return 30 + 5 * (attempt - 1);
        case ArticleStep::image:
            return progress.count > 0 ? 55 + static_cast<int>(40 * (progress.number - 1) / progress.count)
                                      : 55;
        case ArticleStep::assemble:
            return 98;
    }
    return 0;
}

// Turns the stages' reports into the window's: every line into the log, every step and every second of
// waiting for the model into the current progress.
class WindowReport {
  public:
    explicit WindowReport(const DownloadCallbacks& callbacks) : callbacks_(callbacks) {}

    clipwell::ArticleObserver observer() {
        return {.line = [this](const std::string& line) { callbacks_.log(line); },
                .waiting = [this](const std::string&, std::chrono::milliseconds waited,
                                  bool finished) { waiting(waited, finished); },
                .step = [this](const ArticleStepProgress& progress) { step(progress); }};
    }

  private:
    void step(const ArticleStepProgress& progress) {
        percent_ = step_percent(progress);
        label_ = article_step_label(progress);
        shown_seconds_ = 0;
        callbacks_.current_progress(percent_, label_);
    }

    // Called several times a second while a request waits; the label changes once a second.
    void waiting(std::chrono::milliseconds waited, bool finished) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        if (finished) {
            if (shown_seconds_ > 0) callbacks_.current_progress(percent_, label_);
            shown_seconds_ = 0;
            return;
        }
        if (seconds < 1 || seconds == shown_seconds_) return;
        shown_seconds_ = seconds;
        callbacks_.current_progress(
            percent_, label_ + " · 正在等待文章模型回复，已等待 " + std::to_string(seconds) + " 秒");
    }

    const DownloadCallbacks& callbacks_;
    int percent_ = 0;
    std::string label_ = "整理文章";
    long long shown_seconds_ = 0;
};

// The status of a refused key, when the model service refused it.
std::optional<long> refused_key_status(const std::exception_ptr& error) {
    std::optional<long> found;
    clipwell::walk_error_chain(error, [&](const std::exception& link) {
        const auto* status = dynamic_cast<const clipwell::HttpStatusError*>(&link);
        if (!found && status && (status->status() == 401 || status->status() == 403))
            found = status->status();
    });
    return found;
}

// What failed in the article stages, and that nothing before them is lost. A refused key is said in the
// window's words; the service's own answer stays the cause, which the log shows as the details.
[[noreturn]] void throw_article_failure(const ClipwellError& error) {
    const std::optional<long> refused = refused_key_status(std::current_exception());
    const std::string what = refused ? "文章模型服务不接受这个 API Key（HTTP " + std::to_string(*refused) +
                                           "）。请在“文章模型设置”中检查密钥是否完整、仍然有效"
                                     : std::string(error.what());
    throw ClipwellError("生成文章没有完成：" + what +
                            "\n视频和文字稿都已保存。处理好上面的问题后再次开始，已完成的步骤不会重做。",
                        std::current_exception());
}

// Every plan the model gave was refused: the last check's words help nobody choose, so the message says what
// happened and what to try, and the last reason follows as the cause, which the log shows as the details.
[[noreturn]] void throw_plans_refused() {
    throw ClipwellError("生成文章没有完成：文章模型连续 " + std::to_string(clipwell::POLISH_MAX_ATTEMPTS) +
                            " 次给出的整理方案都没有完整保留视频里的原话，程序没有采用。可以再次开始重试，"
                            "或在“文章模型设置”中换一个模型。\n视频和文字稿都已保存。最后一次没有通过的原因见"
                            "运行日志里的详细信息。",
                        std::current_exception());
}

}  // namespace

std::string article_step_label(const ArticleStepProgress& progress) {
    const std::string of = std::to_string(progress.number) + "/" + std::to_string(progress.count);
    switch (progress.step) {
        case ArticleStep::plan:
            return "整理文章结构（第 " + of + " 次尝试）";
        case ArticleStep::format:
            return "整理文章排版（第 " + of + " 次尝试）";
        case ArticleStep::image:
            return "截取配图 " + of;
        case ArticleStep::assemble:
            return std::string("写入 article.md");
    }
    return {};
}

std::vector<std::string> article_tags(const std::string& text) {
    std::string commas;
    for (std::size_t at = 0; at < text.size();) {
        const bool wide = text.compare(at, 3, "，") == 0 || text.compare(at, 3, "、") == 0;
        commas += wide ? ',' : text[at];
        at += wide ? 3 : 1;
    }
    return *clipwell::_parse_tags(commas);
}

fs::path write_video_article(const ArticleRequest& request, const clipwell::TranscribedVideo& video,
                             const DownloadCallbacks& callbacks) {
    WindowReport report(callbacks);
    try {
        return clipwell::write_article(video, request.config, report.observer(), callbacks.cancel_check);
    } catch (const clipwell::DownloadCancelled&) {
        throw;
    } catch (const clipwell::ArticlePlansRefused&) {
        throw_plans_refused();
    } catch (const ClipwellError& error) {
        throw_article_failure(error);
    }
}

DownloadResult retake_article_image(const ImageRetakeRequest& request, const DownloadCallbacks& callbacks) {
    const ArticleRequest& article = request.article;
    const fs::path work_dir = fs::absolute(request.work_dir);
    WindowReport report(callbacks);
    fs::path written;
    try {
        written = clipwell::retake_article_image({.work_dir = work_dir,
                                                  .number = request.image,
                                                  .category = article.category,
                                                  .tags = article.tags,
                                                  .screenshot_source = article.screenshot_source},
                                                 article.config, report.observer(), callbacks.cancel_check);
    } catch (const clipwell::DownloadCancelled&) {
        throw;
    } catch (const ClipwellError& error) {
        throw ClipwellError(
            std::string("重新截图没有完成：") + error.what() + "\n已有的文章和其他配图都还在。",
            std::current_exception());
    }
    callbacks.current_progress(100, "第 " + std::to_string(request.image) + " 张配图已重新截取");
    return DownloadResult{.output_dir = work_dir, .completed = 1, .article = written};
}

}  // namespace clipwell::download_service
