#include "apps/desktop/download_worker.h"

#include <exception>
#include <optional>

#include "clipwell/foundation/browser_cookies.h"

namespace clipwell::desktop {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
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

const clipwell::download_service::ArticleRequest* article_of(const TaskRequest& request) {
    if (const auto* retake = std::get_if<ImageRetakeRequest>(&request)) return &retake->article;
    const auto& article = std::get<DownloadRequest>(request).article;
    return article ? &*article : nullptr;
}

DownloadWorker::DownloadWorker(TaskRequest request, DownloadServiceFunction service,
                               ImageRetakeFunction retake)
    : request(std::move(request)),
      _service(std::move(service)),
      _retake(std::move(retake)),
      _cancelled(std::make_shared<std::atomic<bool>>(false)) {
    // The result crosses from the worker thread to the window through the event queue.
    static const int registered =
        qRegisterMetaType<DownloadResult>("clipwell::download_service::DownloadResult");
    (void)registered;
}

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
    enum class Outcome {
        succeeded,
        cancelled,
        cookie_locked,
        cookie_unreadable,
        failed
    } outcome = Outcome::failed;
    std::optional<DownloadResult> result;
    QString message;
    try {
        if (const auto* download = std::get_if<DownloadRequest>(&request)) {
            result = _service(*download, callbacks);
        } else {
            result = _retake(std::get<ImageRetakeRequest>(request), callbacks);
        }
        outcome = Outcome::succeeded;
    } catch (const clipwell::DownloadCancelled&) {
        outcome = Outcome::cancelled;
    } catch (const clipwell::BrowserCookieLocked& error) {
        outcome = Outcome::cookie_locked;
        message = QString::fromStdString(error.what());
    } catch (const clipwell::BrowserCookieUnreadable& error) {
        outcome = Outcome::cookie_unreadable;
        message = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        message = QString::fromStdString(error.what());
    } catch (...) {
        message = QStringLiteral("未知错误");
    }

    switch (outcome) {
        case Outcome::succeeded:
            emit succeeded(*result);
            break;
        case Outcome::cancelled:
            emit cancelled();
            break;
        case Outcome::cookie_locked:
            emit browser_cookie_locked(message);
            break;
        case Outcome::cookie_unreadable:
            emit browser_cookie_unreadable(message);
            break;
        case Outcome::failed:
            emit failed(message);
            break;
    }
    emit finished();
}

}  // namespace clipwell::desktop
