#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "clipwell/download_service/download_service.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/errors_internal.h"

// Readable Qt texts in assertion messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i) *out << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *out << '}';
}

namespace clipwell::testing {

// Generous: the machine running the tests may be busy.
inline constexpr int WAIT_MS = 30000;

inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = WAIT_MS) {
    return QTest::qWaitFor(condition, timeout_ms);
}

// Answers every message box that opens while it lives, remembering what each one said.
class MessageBoxAnswerer {
  public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                titles << box->windowTitle();
                texts << box->text();
                icons.push_back(box->icon());
                QStringList names;
                for (QAbstractButton* each : box->buttons()) names << each->text();
                buttons << names.join('|');
                selectable.push_back(box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
                plain.push_back(box->textFormat() == Qt::PlainText);
                if (QAbstractButton* button = box->button(answer)) {
                    button->click();
                } else {
                    box->reject();
                }
                return;
            }
        });
        timer_.start(20);
    }

    QStringList titles;
    QStringList texts;
    std::vector<QMessageBox::Icon> icons;
    QStringList buttons;           // each box's button texts, joined by "|"
    std::vector<bool> selectable;  // whether each box's text can be selected for copying
    std::vector<bool> plain;       // whether each box shows its text as the characters it holds

  private:
    QTimer timer_;
};

// Catches the local-file addresses the program asks the desktop to open, instead of starting a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }

    QList<QUrl> urls;

  public slots:
    void open(const QUrl& url) { urls << url; }
};

// A download that reports a little and then waits until it is released or cancelled.
struct GatedService {
    std::atomic<bool> released{false};
    // What the last run was asked to do; read once the window is idle again.
    std::optional<clipwell::download_service::DownloadRequest> request;
    std::atomic<bool> running{false};
    std::function<clipwell::download_service::DownloadResult(
        const clipwell::download_service::DownloadCallbacks&)>
        finish = [](const clipwell::download_service::DownloadCallbacks&) {
            return clipwell::download_service::DownloadResult{.output_dir = "/tmp/结果", .completed = 1};
        };

    clipwell::download_service::DownloadResult operator()(
        const clipwell::download_service::DownloadRequest& asked,
        const clipwell::download_service::DownloadCallbacks& callbacks) {
        request = asked;
        callbacks.log("[download] 读取视频信息");
        callbacks.current_progress(40, "测试：视频 40%");
        callbacks.overall_progress(50, "处理 1/2");
        running = true;
        while (!released) {
            clipwell::_raise_if_cancelled(callbacks.cancel_check);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return finish(callbacks);
    }
};

}  // namespace clipwell::testing
