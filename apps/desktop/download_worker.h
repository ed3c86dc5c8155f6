#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "clipwell/download_service/download_service.h"

namespace clipwell::desktop {

// The service as the worker calls it; tests hand in a scripted one.
using DownloadServiceFunction = std::function<clipwell::download_service::DownloadResult(
    const clipwell::download_service::DownloadRequest&,
    const clipwell::download_service::DownloadCallbacks&)>;
using ImageRetakeFunction = std::function<clipwell::download_service::DownloadResult(
    const clipwell::download_service::ImageRetakeRequest&,
    const clipwell::download_service::DownloadCallbacks&)>;

// The real download service with the core operations wired in, and its retake of one article image.
DownloadServiceFunction default_download_service();
ImageRetakeFunction default_image_retake();

// What one run of the window does: a download (or a local file), or one article image taken again.
using TaskRequest =
    std::variant<clipwell::download_service::DownloadRequest, clipwell::download_service::ImageRetakeRequest>;

// The article `request` asks for, if any.
const clipwell::download_service::ArticleRequest* article_of(const TaskRequest& request);

enum class TaskEnd { succeeded, cancelled, cookie_locked, cookie_unreadable, failed };

// How one task ended. `row` is the work-list row the task ran for (absent for a task of the form), so that
// whoever started it knows the outcome as its own.
struct TaskOutcome {
    TaskEnd end = TaskEnd::failed;
    QString message = {};
    std::optional<clipwell::download_service::DownloadResult> result = std::nullopt;
    std::optional<int> row = std::nullopt;
};

// Runs one request on its own thread and turns the service's reports and outcome into signals.
class DownloadWorker : public QObject {
    Q_OBJECT

  public:
    explicit DownloadWorker(TaskRequest request, DownloadServiceFunction service = default_download_service(),
                            ImageRetakeFunction retake = default_image_retake());

    const TaskRequest request;

    // Called directly from the GUI thread while run() is busy; the download stops at its next check.
    void cancel();

    // The flag cancel() sets. It outlives the worker, so the window can still cancel safely in the instant
    // between the worker's deletion on its thread and the thread's end reaching the window.
    std::shared_ptr<std::atomic<bool>> cancellation_flag() const { return _cancelled; }

  public slots:
    void run();

  signals:
    void log(const QString& message);
    void current_progress(int value, const QString& label);
    void overall_progress(int value, const QString& label);
    // Exactly once, just before finished().
    void ended(const clipwell::desktop::TaskOutcome& outcome);
    void finished();

  private:
    DownloadServiceFunction _service;
    ImageRetakeFunction _retake;
    std::shared_ptr<std::atomic<bool>> _cancelled;
};

}  // namespace clipwell::desktop

Q_DECLARE_METATYPE(clipwell::desktop::TaskOutcome)
