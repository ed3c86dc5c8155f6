/*
 * Turns what the user enters, picks or drops into a DownloadRequest and runs one task at a time on
 * a worker thread. A non-null `thread` marks a running task, and the ways of starting one check it
 * first. The worker reports through signals handled on the window's thread; its outcome only
 * updates texts and the result folder, while the controls come back in _thread_finished, once the
 * thread has really ended. Cancelling sets a shared flag and then waits for that same path, as
 * does closing the window during a task.
 */
#include "desktop_app/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QTimer>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <iterator>

#include "desktop_app/app_style.h"
#include "desktop_app/message_boxes.h"
#include "download_service/source_hints.h"
#include "reelnote/foundation/browser_cookies.h"
#include "reelnote/foundation/paths.h"

namespace desktop_app {

using download_service::DownloadRequest;
using download_service::DownloadResult;

namespace {

const char* const SINGLE_PLACEHOLDER = "粘贴抖音或 Bilibili 视频 URL、短链接或完整分享文案";
const char* const COLLECTION_PLACEHOLDER = "粘贴抖音或 Bilibili 合集页面 URL";
const char* const LOCAL_FILE_FILTER =
    "视频或音频文件 (*.mp4 *.mkv *.mov *.webm *.flv *.avi *.ts *.m4a *.mp3 *.wav *.aac *.flac *.ogg *.opus);;"
    "所有文件 (*)";

// The first local file among dropped addresses, if any.
std::optional<QString> dropped_local_file(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        // Folders and remote addresses are passed over, so a mixed drop still yields its first
        // real file.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
    }
    return std::nullopt;
}

// Dropped text that holds an address, trimmed.
std::optional<QString> dropped_address_text(const QMimeData* data) {
    // A drop that carries a local file counts as a file even if it also offers text, so the two
    // kinds never overlap.
    if (!data || !data->hasText() || dropped_local_file(data)) return std::nullopt;
    const QString text = data->text().trimmed();
    // Only the hint that no address was found rejects the text. Other hints are left to _request,
    // which checks against the mode chosen when the download starts.
    if (text.isEmpty() || download_service::source_hint("single", text.toStdString()) ==
                              std::optional<std::string>(download_service::NO_ADDRESS_HINT)) {
        return std::nullopt;
    }
    return text;
}

// What keeps `directory` from being used as the output folder, before anything is asked of a site.
std::optional<QString> folder_problem(const QString& directory) {
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(directory));
    // Made absolute, so that the climb below can go from parent to parent up to the root.
    QFileInfo info(QDir::cleanPath(QDir(directory).absolutePath()));
    if (info.exists() && !info.isDir()) {
        return "“" + shown + "”是一个文件，不是文件夹。请在“保存目录”中选择一个文件夹。";
    }
    // A folder still to be made is made inside its nearest existing parent.
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath()) {
        // With only /home/a existing, /home/a/new/sub climbs over /home/a/new to /home/a, whose
        // write permission then decides.
        info = QFileInfo(info.absolutePath());
    }
    // Reached when a parent is a file, as for notes.txt/sub: the climb stops at notes.txt, because
    // it exists.
    if (info.exists() && !info.isDir()) {
        return "无法创建“" + shown + "”：路径上的“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”是一个文件。请在“保存目录”中选择另一个文件夹。";
    }
    if (info.exists() && !info.isWritable()) {
        return "没有权限写入“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”。请在“保存目录”中选择一个你有权限写入的文件夹。";
    }
    return std::nullopt;
}

}  // namespace

MainWindow::MainWindow(DownloadServiceFunction service, QWidget* parent)
    : QMainWindow(parent),
      settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION),
      _service(std::move(service)) {
    // The layout comes first, since restoring the settings and setting the mode both work on its
    // widgets.
    _build_layout();
    _build_shortcuts();
    _restore_settings();
    _set_mode("single");
    setAcceptDrops(true);
}

MainWindow::~MainWindow() {
    // Only reached with a download running when the application is torn down around the window; the worker
    // must not outlive the signals' receiver, so stop it and wait.
    if (thread) {
        // The flag goes first: quit takes effect only when run has returned to the thread's event
        // loop, so wait would otherwise last as long as the whole task.
        if (_worker_cancelled) _worker_cancelled->store(true);
        thread->quit();
        thread->wait();
    }
}

void MainWindow::_build_shortcuts() {
    // Qt::Key_Return is the main key and Qt::Key_Enter the one on the keypad; both start the
    // download.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &MainWindow::_start_download);
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &MainWindow::_ask_cancel);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, this, [this] {
        source_edit->setFocus(Qt::ShortcutFocusReason);
        source_edit->selectAll();
    });
}

QString MainWindow::_mode() const {
    // "local" is never returned here: it is not a choice in the window but is put into the request
    // by _start_local_transcription.
    return collection_button->isChecked() ? "collection" : "single";
}

void MainWindow::_set_mode(const QString& mode) {
    // Any value other than "collection" selects single mode, in which the overall progress and the
    // collection options are hidden.
    const bool collection = mode == "collection";
    (collection ? collection_button : single_button)->setChecked(true);
    (collection ? single_button : collection_button)->setChecked(false);
    for (QWidget* widget : {static_cast<QWidget*>(collection_options), static_cast<QWidget*>(overall_label),
                            static_cast<QWidget*>(overall_progress), static_cast<QWidget*>(overall_detail)}) {
        widget->setVisible(collection);
    }
    current_label->setText(collection ? "当前下载" : "下载进度");
    source_edit->setPlaceholderText(collection ? COLLECTION_PLACEHOLDER : SINGLE_PLACEHOLDER);
}

void MainWindow::_choose_directory() {
    const QString current = directory_edit->text().trimmed();
    // The default folder does not exist before the first download; opened there, the dialog keeps the missing
    // name in its name box and refuses every other choice. It opens at the nearest folder that exists instead.
    QString start = current.isEmpty() ? QDir::homePath() : current;
    // absolutePath() names the folder itself and path() of that its parent, so each round climbs
    // one level, from /home/a/Downloads/New to /home/a/Downloads.
    for (QDir folder(start); !folder.exists() && !folder.isRoot();) {
        folder.setPath(QFileInfo(folder.absolutePath()).path());
        start = folder.path();
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, "选择保存目录", start);
    // A dismissed dialog returns an empty string, which leaves the previous folder in place.
    if (!chosen.isEmpty()) directory_edit->setText(chosen);
}

void MainWindow::_choose_local_file() {
    if (thread) return;
    const QString chosen =
        QFileDialog::getOpenFileName(this, "选择本地视频或音频文件", QDir::homePath(), LOCAL_FILE_FILTER);
    if (!chosen.isEmpty()) _start_local_transcription(chosen);
}

// Used by both ways of starting a task. An empty result means the user has already been told and
// the focus moved to the field, so callers just return.
std::optional<QString> MainWindow::_checked_directory() {
    const QString directory = directory_edit->text().trimmed();
    if (directory.isEmpty()) {
        warn(this, "缺少目录", "请选择视频保存目录。");
        directory_edit->setFocus();
        return std::nullopt;
    }
    if (const auto problem = folder_problem(directory)) {
        warn(this, "保存目录不可用", *problem, true);
        directory_edit->setFocus(Qt::OtherFocusReason);
        directory_edit->selectAll();
        return std::nullopt;
    }
    return directory;
}

// Checks the address, then the folder, then whether the address suits the mode, and stops at the
// first problem. As with _checked_directory, an empty result has already been explained to the
// user.
std::optional<DownloadRequest> MainWindow::_request() {
    const QString source = source_edit->toPlainText().trimmed();
    if (source.isEmpty()) {
        warn(this, "缺少地址", "请输入视频地址或分享文案。");
        source_edit->setFocus();
        return std::nullopt;
    }
    const std::optional<QString> checked_directory = _checked_directory();
    if (!checked_directory) return std::nullopt;
    const QString directory = *checked_directory;
    // Told here, before anything is created or asked of a site.
    if (const auto hint = download_service::source_hint(_mode().toStdString(), source.toStdString())) {
        // One hint is told apart from the rest only to choose the title; the message is the hint
        // itself.
        const bool no_address = *hint == download_service::NO_ADDRESS_HINT;
        warn(this, no_address ? "没有找到地址" : "地址与模式不符", QString::fromStdString(*hint));
        source_edit->setFocus();
        return std::nullopt;
    }
    const QString cookie = cookie_combo->currentData().toString();
    // A limit of 0 is passed on as no value, while 5 stays 5. An entry without cookie data
    // likewise becomes no browser at all, not an empty name.
    DownloadRequest request{
        .mode = _mode().toStdString(),
        .source = source.toStdString(),
        .output_dir = reelnote::path_from_utf8(directory.toStdString()),
        .cookies_from_browser = cookie.isEmpty() ? std::nullopt : std::optional(cookie.toStdString()),
        .start = start_spin->value(),
        .limit = limit_spin->value() == 0 ? std::nullopt : std::optional<long long>(limit_spin->value()),
        .transcribe = true,
    };
    return request;
}

void MainWindow::_start_download() {
    if (thread) return;
    std::optional<DownloadRequest> request = _request();
    if (!request) return;
    _start_task(std::move(*request), "下载并提取文字");
}

void MainWindow::_start_local_transcription(const QString& path) {
    if (thread) return;
    const std::optional<QString> directory = _checked_directory();
    if (!directory) return;
    // Start, limit and browser cookies keep the defaults of DownloadRequest: the window's choices
    // for them do not apply to a local file.
    _start_task(
        DownloadRequest{
            .mode = "local",
            .source = path.toStdString(),
            .output_dir = reelnote::path_from_utf8(directory->toStdString()),
            .transcribe = true,
        },
        "提取本地文件文字");
}

void MainWindow::_ask_cancel() {
    // _cancel_download disables the button, so pressing Escape again while the task is stopping
    // asks nothing.
    if (!thread || !cancel_button->isEnabled()) return;
    // The task may end while the question is open; _cancel_download then finds no flag and does
    // nothing.
    if (ask(this, "取消任务", "确定要取消当前任务吗？已完成的部分会保留，再次开始时从这里继续。")) {
        _cancel_download();
    }
}

// Must be called with no task running, because `thread`, `worker` and the flag are overwritten
// here.
void MainWindow::_start_task(DownloadRequest request, const QString& status) {
    _save_settings();
    // Copied before the request is moved into the worker: a retry without cookies starts from it,
    // and the success message reads its mode.
    _last_request = request;
    _last_status = status;

    log_edit->clear();
    // Forgotten at the start, so that after a failed or cancelled task the buttons for folder and
    // transcript do not lead to an earlier result.
    last_output_dir.reset();
    current_progress->setValue(0);
    overall_progress->setValue(0);
    current_detail->setText("正在准备");
    overall_detail->setText("尚未开始");
    status_text->setText(status);
    _set_running(true);

    thread = new QThread(this);
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    worker = new DownloadWorker(std::move(request), _service);
    // Kept apart from the worker, so that cancelling needs no call into an object living on
    // another thread.
    _worker_cancelled = worker->cancellation_flag();
    worker->moveToThread(thread);

    // The worker now belongs to the new thread, so run executes there, while its signals to the
    // window are queued and handled on the window's thread, where touching widgets is allowed.
    connect(thread, &QThread::started, worker, &DownloadWorker::run);
    connect(worker, &DownloadWorker::log, this, &MainWindow::_append_log);
    connect(worker, &DownloadWorker::current_progress, this, &MainWindow::_set_current_progress);
    connect(worker, &DownloadWorker::overall_progress, this, &MainWindow::_set_overall_progress);
    connect(worker, &DownloadWorker::succeeded, this, &MainWindow::_download_succeeded);
    connect(worker, &DownloadWorker::cancelled, this, &MainWindow::_download_cancelled);
    connect(worker, &DownloadWorker::browser_cookie_locked, this, &MainWindow::_browser_cookie_locked);
    connect(worker, &DownloadWorker::browser_cookie_unreadable, this, &MainWindow::_browser_cookie_unreadable);
    connect(worker, &DownloadWorker::failed, this, &MainWindow::_download_failed);
    // The end runs as a chain: the worker's finished signal stops the event loop, and the thread's
    // own finished signal then leads to _thread_finished. Without this quit the thread would idle
    // on and the window would stay in its running state.
    connect(worker, &DownloadWorker::finished, thread, &QThread::quit);
    connect(worker, &DownloadWorker::finished, worker, &QObject::deleteLater);
    // Connected before deleteLater, so the window drops its pointer before the thread object is
    // deleted.
    connect(thread, &QThread::finished, this, &MainWindow::_thread_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    thread->start();
}

// Switches the controls between running and idle. On the way back the widgets are enabled first
// and the focus is returned last, because a disabled widget cannot take it.
void MainWindow::_set_running(bool running) {
    if (running) {
        // The focus moves before its control is disabled, or Qt passes it on to the next control in the chain,
        // which is "清空": a Space typed afterwards would wipe the log.
        QWidget* focused = focusWidget();
        if (focused != cancel_button) _focus_before_run = focused;
        // Enabled ahead of the other controls, because it has to be able to take the focus on the
        // next line.
        cancel_button->setEnabled(true);
        cancel_button->setFocus(Qt::OtherFocusReason);
    }
    download_button->setEnabled(!running);
    cancel_button->setEnabled(running);
    for (QWidget* widget : std::initializer_list<QWidget*>{source_edit, local_button, directory_edit,
                                                           browse_button, cookie_combo, single_button,
                                                           collection_button, start_spin, limit_spin}) {
        widget->setEnabled(!running);
    }
    open_button->setEnabled(!running && last_output_dir.has_value());
    // last_transcript looks at the disk, so the button is offered only if the file exists at this
    // moment.
    transcript_button->setEnabled(!running && last_transcript().has_value());
    if (!running) {
        // The download button stands in when nothing was remembered, or when the remembered widget
        // is gone or still disabled.
        QWidget* back = _focus_before_run && _focus_before_run->isEnabled() ? _focus_before_run.data()
                                                                            : download_button;
        back->setFocus(Qt::OtherFocusReason);
        _focus_before_run = nullptr;
    }
}

// Only asks the worker to stop. The window stays in its running state until the thread ends, and
// the worker may still report another outcome if it was already finishing.
void MainWindow::_cancel_download() {
    if (!_worker_cancelled) return;
    // The same reason as in _set_running: the focus must not fall from "取消" onto "清空".
    if (cancel_button->hasFocus()) log_edit->setFocus(Qt::OtherFocusReason);
    cancel_button->setEnabled(false);
    status_text->setText("正在取消");
    _append_log("[cancel] 等待当前操作安全停止");
    _worker_cancelled->store(true);  // what DownloadWorker::cancel does, without touching the worker object
}

void MainWindow::_append_log(const QString& message) {
    log_edit->appendPlainText(message);
}

void MainWindow::_set_current_progress(int value, const QString& label) {
    current_progress->setValue(value);
    current_detail->setText(label);
}

void MainWindow::_set_overall_progress(int value, const QString& label) {
    overall_progress->setValue(value);
    overall_detail->setText(label);
}

void MainWindow::_download_succeeded(const DownloadResult& result) {
    // The buttons that use this folder are not enabled here but in _set_running(false), after the
    // thread has ended.
    last_output_dir = result.output_dir;
    // One failed item is enough for a partial result: 3 completed, 1 failed and 2 skipped are
    // reported with all three counts.
    if (result.failed > 0) {
        status_text->setText("部分完成");
        _append_log(QString("[done] 成功 %1，失败 %2，跳过 %3")
                        .arg(result.completed)
                        .arg(result.failed)
                        .arg(result.skipped));
    } else {
        status_text->setText("处理完成");
        // Read from the request that was run, not from the mode buttons, which know nothing of
        // local files.
        const bool local = _last_request && _last_request->mode == "local";
        _append_log(local ? "[done] 文字稿处理完成" : "[done] 视频、音频和文字稿处理完成");
    }
}

void MainWindow::_download_cancelled() {
    status_text->setText("已取消");
    current_detail->setText("任务已取消，可再次开始以继续");
    _append_log("[cancel] 任务已取消");
}

void MainWindow::_download_failed(const QString& message) {
    status_text->setText("处理失败");
    _append_log("[error] " + message);
}

void MainWindow::_browser_cookie_locked(const QString& message) {
    status_text->setText("Cookie 被占用");
    current_detail->setText("关闭对应浏览器后可以重试");
    _append_log("[cookie] " + message);
    warn(this, "浏览器 Cookie 被占用", message);
}

// Unlike a locked cookie store, this case offers to run the same task again without cookies.
// Declining leaves the status and log as they are.
void MainWindow::_browser_cookie_unreadable(const QString& message) {
    status_text->setText("无法读取 Cookie");
    current_detail->setText("可以不使用 Cookie 重试");
    _append_log("[cookie] " + message);
    if (!offer(this, "无法读取浏览器 Cookie", message, "不使用 Cookie 重试")) return;
    // Asked after the worker has signalled but possibly before its thread ended: retry once it has.
    QTimer::singleShot(0, this, [this] {
        wait_until_idle_then([this] {
            if (!_last_request) return;
            // A copy, because _start_task replaces _last_request. Apart from the cookies, the
            // retry keeps the fields of the first attempt, whatever the window shows by now.
            DownloadRequest again = *_last_request;
            again.cookies_from_browser.reset();
            // Set before _start_task, which saves the settings: the next start of the program then
            // also begins with this entry.
            cookie_combo->setCurrentIndex(0);
            _start_task(std::move(again), _last_status);
        });
    });
}

// Runs `action` at once when no task is running, otherwise a single time after the current thread
// has finished.
void MainWindow::wait_until_idle_then(std::function<void()> action) {
    if (!thread) {
        action();
        return;
    }
    connect(thread, &QThread::finished, this, [this, action = std::move(action)] {
        // The zero timer lets the other handlers of the finished signal run first.
        // _thread_finished has then cleared `thread`, without which a new task could not be
        // started.
        QTimer::singleShot(0, this, action);
    }, Qt::SingleShotConnection);
}

QString MainWindow::first_run_cookie_source() {
    for (const CookieOption& option : COOKIE_OPTIONS) {
        // The order of COOKIE_OPTIONS decides when several browsers have a store. An option
        // without a value is skipped, and an empty result means none was found.
        if (option.value && reelnote::browser_cookie_store_exists(option.value)) return option.value;
    }
    return {};
}

void MainWindow::_thread_finished() {
    // The pointers are cleared before anything else here, since close() leads to closeEvent, which
    // accepts only when `thread` is null.
    worker = nullptr;
    thread = nullptr;
    _worker_cancelled.reset();
    _set_running(false);
    // Completes a close that closeEvent put off until the task had stopped.
    if (_closing) close();
}

void MainWindow::_open_output_directory() {
    if (!last_output_dir) return;
    const QString path = QString::fromStdString(reelnote::path_to_utf8(*last_output_dir));
    // The folder is looked up again, since it may have been moved or deleted since the task ended.
    if (!QFileInfo(path).isDir()) {
        warn(this, "无法打开目录", "目录已不存在，可能已被移动或删除：\n" + path, true);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        warn(this, "无法打开目录", "没有找到可以打开目录的文件管理器。目录位置：\n" + path, true);
    }
}

// Works out the path and checks the disk on each call, so a transcript deleted in the meantime is
// not reported.
std::optional<QString> MainWindow::last_transcript() const {
    if (!last_output_dir) return std::nullopt;
    const QString path = QString::fromStdString(reelnote::path_to_utf8(*last_output_dir / "transcript.txt"));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

void MainWindow::_open_transcript() {
    const std::optional<QString> path = last_transcript();
    if (!path) {
        warn(this, "无法打开文字稿", "文字稿已不存在，可能已被移动或删除。", true);
        // Stays disabled until the end of another task evaluates it again.
        transcript_button->setEnabled(false);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*path))) {
        warn(this, "无法打开文字稿", "没有找到可以打开文本文件的程序。文字稿位置：\n" + *path, true);
    }
}

// Called when a task starts and when the window is asked to close; sync writes the values out at
// once instead of leaving that to a later moment.
void MainWindow::_save_settings() {
    settings.setValue("output_dir", directory_edit->text().trimmed());
    settings.setValue("cookie_source", cookie_combo->currentData().toString());
    settings.setValue("geometry", saveGeometry());
    settings.sync();
}

void MainWindow::_restore_settings() {
    if (settings.contains("output_dir")) {
        directory_edit->setText(settings.value("output_dir").toString());
    } else {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        directory_edit->setText(QDir::toNativeSeparators(QDir(downloads).filePath(DEFAULT_DOWNLOAD_FOLDER)));
    }
    // The key's presence is tested, not its value: a saved empty choice means no cookies and is
    // respected, while the search for a browser runs only if nothing was ever saved.
    const QString cookie =
        settings.contains("cookie_source") ? settings.value("cookie_source").toString() : first_run_cookie_source();
    // An empty choice, or a saved browser that is no longer in the list, gives -1 and falls back
    // to the first entry.
    const int index = cookie.isEmpty() ? -1 : cookie_combo->findData(cookie);
    cookie_combo->setCurrentIndex(index < 0 ? 0 : index);
    if (settings.contains("geometry")) restoreGeometry(settings.value("geometry").toByteArray());
    // Comes after restoreGeometry, so that it works on the restored geometry.
    fit_to_screen();
}

// With a task running, the window never closes directly: agreeing cancels the task and
// _thread_finished closes the window later, while declining changes nothing. Both end in ignore().
void MainWindow::closeEvent(QCloseEvent* event) {
    _save_settings();
    if (!thread) {
        event->accept();
        return;
    }
    if (ask(this, "任务仍在进行", "关闭窗口前需要先取消当前下载。现在取消吗？")) {
        if (!thread) {
            // The download ended while the question was open: nothing is left to wait for.
            event->accept();
            return;
        }
        // Set before cancelling, so that the end of the thread finds it and calls close() again.
        _closing = true;
        _cancel_download();
    }
    event->ignore();
}

// Tests the same conditions as _take_drop but acts on nothing, so a drag is accepted only if its
// drop would be taken.
bool MainWindow::_can_take(const QMimeData* data) const {
    return !thread && (dropped_local_file(data) || dropped_address_text(data));
}

bool MainWindow::_take_drop(const QMimeData* data) {
    if (thread) return false;
    // A file starts its transcription right away, whereas text only replaces the address field and
    // waits for the user to start. True means the drop was recognised, even if the folder check
    // then kept the task from starting.
    if (const auto file = dropped_local_file(data)) {
        _start_local_transcription(*file);
        return true;
    }
    if (const auto text = dropped_address_text(data)) {
        source_edit->setPlainText(*text);
        return true;
    }
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (_can_take(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (_take_drop(event->mimeData())) event->acceptProposedAction();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a focused button presses it, as Space does; Qt's buttons outside dialogs only know Space.
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, which is masked out. With Ctrl held the test
        // fails and the key stays free for the download shortcut.
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (button->isEnabled()) button->animateClick();
            // Consumed even when the button is disabled, so the key does not travel on to another
            // widget.
            return true;
        }
    }
    // Drags over the text field reach its viewport, not the window. Files are taken here, as the
    // field would otherwise insert their addresses as text; other drags stay with the field's own
    // handling.
    if (watched == source_edit->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dropped_local_file(drag->mimeData())) {
                // During a task the drag is still consumed but not accepted, which keeps the field
                // from taking the file as text.
                if (!thread) drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (dropped_local_file(drop->mimeData())) {
                if (_take_drop(drop->mimeData())) drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace desktop_app
