/*
 * Shows which yt-dlp is in use and updates or restores it on a worker thread. Both actions go
 * through _run(), which allows one job at a time and queues the outcome back to _finished() on the
 * dialog's thread. The worker does not touch widgets or job_ itself: it keeps its own pointer to
 * the Job and posts queued calls. job_ is set from the start of a job until _finished() clears it,
 * and so doubles as the busy mark. Destruction cancels first and then joins, because the worker
 * uses `this`.
 */
#include "apps/desktop/extractor_dialog.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/extractor_update/extractor_update.h"
#include "clipwell/extractor_update/pinned_key.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

// Held by both the dialog and the worker, so the flag lives until the last of them lets go. Its
// address also tells one job from another in _finished().
struct ExtractorDialog::Job {
    std::atomic<bool> cancelled{false};
};

QString extractor_summary_text() {
    const auto choice = clipwell::choose_extractor();
    if (!choice) return "未找到下载组件 yt-dlp。可点击“更新下载组件”下载一份。";
    const auto version = clipwell::current_extractor_version();
    // With no known version the text still names the source and the path, as in "… yt-dlp
    // （版本未知）（/usr/bin/yt-dlp）".
    return QString::fromStdString(clipwell::extractor_source_label(choice->source) + " yt-dlp " +
                                  version.value_or("（版本未知）") + "（" +
                                  clipwell::path_to_utf8(choice->executable) + "）");
}

// Destroying a thread that is still joinable would end the program. As a member of its receiver,
// the reader goes before the receiver's QObject part, so the thread still has a live object to
// post to.
ExtractorSummaryReader::~ExtractorSummaryReader() {
    if (thread_.joinable()) thread_.join();
}

void ExtractorSummaryReader::start(QObject* receiver, std::function<void(const QString&)> done) {
    // A second start waits for the first read, since assigning over a joinable thread would also
    // end the program.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([receiver, done = std::move(done)] {
        const QString summary = extractor_summary_text();
        // Queued, so `done` runs in the receiver's event loop; Qt drops the call if the receiver
        // is destroyed before it is delivered.
        QMetaObject::invokeMethod(
            receiver, [done, summary] { done(summary); }, Qt::QueuedConnection);
    });
}

ExtractorDialog::ExtractorDialog(const QString& summary, QWidget* parent) : QDialog(parent) {
    setWindowTitle(TITLE);
    setObjectName("extractorDialog");
    auto* root = new QVBoxLayout(this);
    auto* intro = new QLabel(
        "视频由下载组件 yt-dlp 读取和下载。网站改版后，旧版本常会读取失败，更新到最新版本通常就能解决。"
        "更新只在你点击时进行：新版本经过校验和签名验证后才会替换当前版本。");
    intro->setWordWrap(true);
    root->addWidget(intro);
    summary_label = new QLabel("当前使用：" + summary);
    // The extractor's own answers and failures are quoted here: plain text, whatever they hold.
    summary_label->setTextFormat(Qt::PlainText);
    summary_label->setObjectName("extractorSummary");
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(summary_label);
    progress_bar = new QProgressBar;
    // The bar counts in thousandths, matching the permille worked out in _start_update().
    progress_bar->setRange(0, 1000);
    progress_bar->setTextVisible(false);
    progress_bar->setVisible(false);
    root->addWidget(progress_bar);
    progress_label = new QLabel;
    progress_label->setTextFormat(Qt::PlainText);
    progress_label->setVisible(false);
    root->addWidget(progress_label);
    result_label = new QLabel;
    result_label->setTextFormat(Qt::PlainText);
    result_label->setObjectName("extractorResult");
    result_label->setWordWrap(true);
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(result_label);

    auto* buttons = new QHBoxLayout;
    update_button = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "更新下载组件");
    restore_button = new QPushButton("恢复上一版本");
    cancel_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "取消更新");
    close_button = new QPushButton("关闭");
    buttons->addWidget(update_button);
    buttons->addWidget(restore_button);
    buttons->addWidget(cancel_button);
    buttons->addStretch();
    buttons->addWidget(close_button);
    root->addLayout(buttons);
    connect(update_button, &QPushButton::clicked, this, &ExtractorDialog::_start_update);
    connect(restore_button, &QPushButton::clicked, this, &ExtractorDialog::_restore_previous);
    connect(cancel_button, &QPushButton::clicked, this, &ExtractorDialog::_cancel);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // Needs all the widgets above to exist. It comes before the size hint is read, so the hidden
    // cancel button and progress widgets take no room in it.
    _set_busy(false);
    resize(560, sizeHint().height());
}

// The flag goes up before the join; the other way round, closing would wait for a whole download.
// Queued calls not yet delivered are dropped with the dialog.
ExtractorDialog::~ExtractorDialog() {
    if (job_) job_->cancelled = true;
    if (worker_.joinable()) worker_.join();
}

// The work given to _run() runs on the worker thread, and the text it returns or the error it
// throws becomes the result line.
void ExtractorDialog::_start_update() {
    _run("正在更新下载组件…", [this](const std::shared_ptr<Job>& job) {
        const auto directory = clipwell::own_extractor_directory();
        if (!directory) throw clipwell::ClipwellError("找不到用户数据文件夹，无法保存下载组件。");
        clipwell::ExtractorUpdateRequest request{clipwell::configured_release_host(),
                                                 clipwell::pinned_release_key(), *directory,
                                                 [job] { return job->cancelled.load(); }};
        request.on_stage = [this](const std::string& line) {
            // The line is turned into a QString of its own before posting, so the queued call does
            // not depend on the service's string.
            QMetaObject::invokeMethod(
                this, [this, text = QString::fromStdString(line)] { _show_result(text, "running"); },
                Qt::QueuedConnection);
        };
        request.progress = [this](const clipwell::TransferProgress& progress) {
            // Multiplied before dividing, as whole numbers would otherwise give 0 until the end:
            // 3,000,000 of 12,000,000 bytes gives 250. An unknown or zero total leaves the bar at
            // 0, while the text still shows what has arrived.
            const int permille = progress.total && *progress.total > 0
                                     ? static_cast<int>(progress.received * 1000 / *progress.total)
                                     : 0;
            const QString text =
                "已下载 " + QString::fromStdString(clipwell::transfer_progress_text(progress));
            QMetaObject::invokeMethod(
                this,
                [this, permille, text] {
                    progress_bar->setValue(permille);
                    progress_label->setText(text);
                },
                Qt::QueuedConnection);
        };
        const clipwell::ExtractorUpdateResult result = clipwell::update_extractor(request);
        return QString::fromStdString(result.already_current ? "下载组件已是最新版本 " + result.version + "。"
                                                             : "下载组件已更新到 " + result.version + "。");
    });
}

// Going through _run() keeps a restore and an update from running at the same time.
void ExtractorDialog::_restore_previous() {
    _run("正在恢复上一版本…", [](const std::shared_ptr<Job>&) {
        const auto directory = clipwell::own_extractor_directory();
        if (!directory) throw clipwell::ClipwellError("没有可恢复的上一版本。");
        return QString::fromStdString("已恢复上一版本 " + clipwell::restore_previous_extractor(*directory) +
                                      "。");
    });
}

void ExtractorDialog::_run(const QString& running_text,
                           std::function<QString(const std::shared_ptr<Job>&)> work) {
    // A start while a job is running is ignored, not queued.
    if (job_) return;
    // The previous job has reported, so its thread is ending or has ended.
    if (worker_.joinable()) worker_.join();
    auto job = std::make_shared<Job>();
    job_ = job;
    worker_ = std::thread([this, job, work = std::move(work)] {
        QString text;
        bool succeeded = false;
        try {
            text = work(job);
            succeeded = true;
        } catch (const clipwell::DownloadCancelled&) {
            text = "已取消更新。原来的下载组件未被改动。";
        } catch (const std::exception& error) {
            text = QString::fromStdString(error.what());
        }
        // Read here because it runs the extractor, which would hold up the window. It is read
        // after failures and cancellations too, so the label shows what is in use now.
        const QString summary = extractor_summary_text();
        QMetaObject::invokeMethod(
            this, [this, job, text, succeeded, summary] { _finished(job, text, succeeded, summary); },
            Qt::QueuedConnection);
    });
    // The thread is already running, but its calls are queued: even a job that ends at once is
    // reported after these lines, so _finished() has the last word on the widgets.
    progress_bar->setValue(0);
    progress_label->clear();
    _set_busy(true);
    _show_result(running_text, "running");
}

void ExtractorDialog::_finished(const std::shared_ptr<Job>& job, const QString& text, bool succeeded,
                                const QString& summary) {
    if (job != job_) return;
    // Cleared before the signal below, so a receiver of extractor_changed finds busy() false and
    // can start another job.
    job_.reset();
    _set_busy(false);
    _show_result(text, succeeded ? "works" : "failed");
    summary_label->setText("当前使用：" + summary);
    // Also emitted when the update found the version already current, since that counts as a
    // success.
    if (succeeded) emit extractor_changed(summary);
}

// Only asks: job_ stays set, and the dialog busy, until the worker reports. The button is disabled
// to show that the request was taken.
void ExtractorDialog::_cancel() {
    if (!job_) return;
    job_->cancelled = true;
    cancel_button->setEnabled(false);
    _show_result("正在取消更新…", "running");
}

void ExtractorDialog::_set_busy(bool busy) {
    update_button->setEnabled(!busy);
    const auto directory = clipwell::own_extractor_directory();
    // Asked afresh at each change of state, because a finished job may have made or used up a
    // previous version.
    restore_button->setEnabled(!busy && directory && clipwell::has_previous_extractor(*directory));
    cancel_button->setVisible(busy);
    cancel_button->setEnabled(busy);
    progress_bar->setVisible(busy);
    progress_label->setVisible(busy);
}

void ExtractorDialog::_show_result(const QString& text, const char* outcome) {
    result_label->setText(text);
    result_label->setProperty("outcome", outcome);
    // A style sheet does not look again at a changed property by itself; unpolishing and polishing
    // makes it match its rules against the new outcome.
    result_label->style()->unpolish(result_label);
    result_label->style()->polish(result_label);
}

// Closing, Escape and the close button all end here. It sets the flag without waiting; the join is
// left to the destructor.
void ExtractorDialog::done(int result) {
    if (job_) job_->cancelled = true;
    QDialog::done(result);
}

}  // namespace clipwell::desktop
