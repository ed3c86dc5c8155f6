/*
 * Carries one request through the download service and reports on it by signals. While run() is
 * busy, the callbacks turn the service's text into Qt strings and emit them, and the service polls
 * the shared flag that cancel() sets. Whatever the service returns or throws is folded into one
 * TaskOutcome, sent by ended() and followed by finished().
 */
#include "apps/desktop/download_worker.h"

#include <exception>
#include <optional>

#include "clipwell/foundation/browser_cookies.h"

namespace clipwell::desktop {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::ImageRetakeRequest;

DownloadServiceFunction default_download_service() {
    return [](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
        return clipwell::download_service::execute_download(request, callbacks);
    };
}

ImageRetakeFunction default_image_retake() {
    return [](const ImageRetakeRequest& request, const DownloadCallbacks& callbacks) {
        return clipwell::download_service::execute_image_retake(request, callbacks);
    };
}

// The pointer leads into `request` itself, so it is good only while that request lives and is
// unchanged. A retake yields its article; a download without one yields null.
const clipwell::download_service::ArticleRequest* article_of(const TaskRequest& request) {
    if (const auto* retake = std::get_if<ImageRetakeRequest>(&request)) return &retake->article;
    const auto& article = std::get<DownloadRequest>(request).article;
    return article ? &*article : nullptr;
}

// The flag is made here and run() does not reset it, so a cancel() that comes before the run
// starts still counts at the service's first check.
DownloadWorker::DownloadWorker(TaskRequest request, DownloadServiceFunction service,
                               ImageRetakeFunction retake)
    : request(std::move(request)),
      _service(std::move(service)),
      _retake(std::move(retake)),
      _cancelled(std::make_shared<std::atomic<bool>>(false)) {
    // The result crosses from the worker thread to the window through the event queue.
    static const int registered = qRegisterMetaType<TaskOutcome>("clipwell::desktop::TaskOutcome");
    (void)registered;
}

// Only sets the flag and returns at once. If the service finishes without checking it again, the
// task still ends as succeeded.
void DownloadWorker::cancel() {
    _cancelled->store(true);
}

void DownloadWorker::run() {
    DownloadCallbacks callbacks{
        .log = [this](const std::string& line) { emit log(QString::fromStdString(line)); },
        .current_progress =
            [this](int value, const std::string& label) {
                emit current_progress(value, QString::fromStdString(label));
            },
        .overall_progress =
            [this](int value, const std::string& label) {
                emit overall_progress(value, QString::fromStdString(label));
            },
        .cancel_check = [flag = _cancelled] { return flag->load(); },
    };

    // The outcome is settled first and signalled afterwards, so a failing receiver can never turn one
    // outcome into two.
    TaskOutcome outcome;
    // Handlers are tried from top to bottom, so the general std::exception one stands below the
    // named kinds; above them it would take those derived from it and their own endings would be
    // lost.
    try {
        if (const auto* download = std::get_if<DownloadRequest>(&request)) {
            outcome.result = _service(*download, callbacks);
        } else {
            outcome.result = _retake(std::get<ImageRetakeRequest>(request), callbacks);
        }
        // Reached only once the service has returned, so a result is present exactly when the end
        // is succeeded.
        outcome.end = TaskEnd::succeeded;
    } catch (const clipwell::DownloadCancelled&) {
        outcome.end = TaskEnd::cancelled;
    } catch (const clipwell::BrowserCookieLocked& error) {
        outcome = {.end = TaskEnd::cookie_locked, .message = QString::fromStdString(error.what())};
    } catch (const clipwell::BrowserCookieUnreadable& error) {
        outcome = {.end = TaskEnd::cookie_unreadable, .message = QString::fromStdString(error.what())};
    } catch (const std::exception& error) {
        outcome = {.end = TaskEnd::failed, .message = QString::fromStdString(error.what())};
    } catch (...) {
        outcome = {.end = TaskEnd::failed, .message = QStringLiteral("未知错误")};
    }
    // `row` is still empty here, as the worker holds no row number.
    emit ended(outcome);
    emit finished();
}

}  // namespace clipwell::desktop
