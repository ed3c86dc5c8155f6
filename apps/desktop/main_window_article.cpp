#include "apps/desktop/main_window.h"

#include "apps/desktop/model_settings.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"

// The illustrated article: the preview, and one image taken again.
namespace clipwell::desktop {

using clipwell::download_service::ArticleRequest;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::download_service::ImageRetakeRequest;

void MainWindow::_show_article(const DownloadResult& result) {
    _last_article = result.article;
    const std::optional<TaskStart>& task = _tasks.last();
    if (const ArticleRequest* article = task ? article_of(task->request) : nullptr)
        _article_frames = article->screenshot_source;
    _preview->show_article(*result.article);
    _result_tabs->setCurrentWidget(_preview);
}

void MainWindow::_retake_image(int number) {
    if (_tasks.busy() || !_last_article) return;
    ModelSettings model;
    try {
        model = load_model_settings();
    } catch (const clipwell::ClipwellError&) {
        // Taking an image asks nothing of the model; its settings only complete the configuration.
    }
    // No category or tags: the retake keeps those article.md has now, hand edits included.
    _start_task(
        {.request = ImageRetakeRequest{.work_dir = _last_article->parent_path(),
                                       .image = number,
                                       .article = ArticleRequest{.config = article_config(model),
                                                                 .screenshot_source = _article_frames}},
         .status = QString("重新截取第 %1 张配图").arg(number)});
}

}  // namespace clipwell::desktop
