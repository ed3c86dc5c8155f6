#include "desktop_app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop_app/app_style.h"
#include "reelnote/foundation/paths.h"

namespace desktop_app {

using download_service::DownloadRequest;
using download_service::DownloadResult;

namespace {

const char* const SINGLE_PLACEHOLDER = "粘贴抖音或 Bilibili 视频 URL、短链接或完整分享文案";
const char* const COLLECTION_PLACEHOLDER = "粘贴抖音或 Bilibili 合集页面 URL";

QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("sectionLabel");
    return label;
}

QLabel* status_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("statusText");
    return label;
}

QProgressBar* progress_bar() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    return bar;
}

QPushButton* mode_button(const QString& text, const char* mode) {
    auto* button = new QPushButton(text);
    button->setObjectName("modeButton");
    button->setCheckable(true);
    button->setProperty("mode", mode);
    return button;
}

}  // namespace

MainWindow::MainWindow(DownloadServiceFunction service, QWidget* parent)
    : QMainWindow(parent),
      settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION),
      _service(std::move(service)) {
    _build_layout();
    _restore_settings();
    _set_mode("single");
}

MainWindow::~MainWindow() {
    // Only reached with a download running when the application is torn down around the window; the worker
    // must not outlive the signals' receiver, so stop it and wait.
    if (thread) {
        if (_worker_cancelled) _worker_cancelled->store(true);
        thread->quit();
        thread->wait();
    }
}

void MainWindow::_build_layout() {
    setWindowTitle(PRODUCT_NAME);
    setMinimumSize(700, 700);
    resize(820, 720);

    auto* content = new QWidget;
    content->setObjectName("content");
    setCentralWidget(content);
    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(24, 18, 24, 18);
    root->setSpacing(9);

    auto* title_row = new QHBoxLayout;
    auto* title_box = new QVBoxLayout;
    title_box->setSpacing(2);
    auto* title = new QLabel(PRODUCT_NAME);
    title->setObjectName("appTitle");
    status_text = status_label("就绪");
    title_box->addWidget(title);
    title_box->addWidget(status_text);
    title_row->addLayout(title_box);
    title_row->addStretch();
    root->addLayout(title_row);

    auto* mode_row = new QHBoxLayout;
    mode_row->setSpacing(6);
    single_button = mode_button("单个视频", "single");
    collection_button = mode_button("视频合集", "collection");
    mode_group = new QButtonGroup(this);
    mode_group->setExclusive(true);
    for (QPushButton* button : {single_button, collection_button}) {
        mode_group->addButton(button);
        mode_row->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, button] { _set_mode(button->property("mode").toString()); });
    }
    mode_row->addStretch();
    root->addLayout(mode_row);

    root->addWidget(section_label("视频地址或分享文案"));
    source_edit = new QTextEdit;
    source_edit->setAcceptRichText(false);
    source_edit->setFixedHeight(76);
    root->addWidget(source_edit);

    root->addWidget(section_label("保存目录"));
    auto* directory_row = new QHBoxLayout;
    directory_row->setSpacing(8);
    directory_edit = new QLineEdit;
    directory_edit->setClearButtonEnabled(true);
    browse_button = new QToolButton;
    browse_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    browse_button->setToolTip("选择保存目录");
    connect(browse_button, &QToolButton::clicked, this, &MainWindow::_choose_directory);
    directory_row->addWidget(directory_edit);
    directory_row->addWidget(browse_button);
    root->addLayout(directory_row);

    auto* options = new QGridLayout;
    options->setHorizontalSpacing(14);
    options->setVerticalSpacing(8);
    options->setColumnStretch(0, 1);
    options->setColumnStretch(1, 2);
    options->addWidget(section_label("Cookie 来源"), 0, 0);
    cookie_combo = new QComboBox;
    for (const CookieOption& option : COOKIE_OPTIONS) {
        cookie_combo->addItem(option.label, option.value ? QVariant(QString(option.value)) : QVariant());
    }
    options->addWidget(cookie_combo, 1, 0);
    collection_options = new QWidget;
    auto* collection_row = new QHBoxLayout(collection_options);
    collection_row->setContentsMargins(0, 0, 0, 0);
    collection_row->setSpacing(10);
    start_spin = new ClearStepSpinBox;
    start_spin->setRange(1, 999999);
    start_spin->setValue(1);
    limit_spin = new ClearStepSpinBox;
    limit_spin->setRange(0, 999999);
    limit_spin->setValue(0);
    limit_spin->setSpecialValueText("全部");
    collection_row->addWidget(new QLabel("从第"));
    collection_row->addWidget(start_spin);
    collection_row->addWidget(new QLabel("集开始，最多"));
    collection_row->addWidget(limit_spin);
    collection_row->addWidget(new QLabel("个"));
    collection_row->addStretch();
    options->addWidget(collection_options, 1, 1);
    root->addLayout(options);

    auto* separator = new QFrame;
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::HLine);
    root->addWidget(separator);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(8);
    download_button = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "开始下载");
    download_button->setObjectName("downloadButton");
    connect(download_button, &QPushButton::clicked, this, &MainWindow::_start_download);
    cancel_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "取消");
    cancel_button->setEnabled(false);
    connect(cancel_button, &QPushButton::clicked, this, &MainWindow::_cancel_download);
    open_button = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), "打开目录");
    open_button->setEnabled(false);
    connect(open_button, &QPushButton::clicked, this, &MainWindow::_open_output_directory);
    action_row->addWidget(download_button);
    action_row->addWidget(cancel_button);
    action_row->addStretch();
    action_row->addWidget(open_button);
    root->addLayout(action_row);

    current_label = new QLabel("当前下载");
    root->addWidget(current_label);
    current_detail = status_label("等待下载");
    root->addWidget(current_detail);
    current_progress = progress_bar();
    root->addWidget(current_progress);

    auto* overall_row = new QHBoxLayout;
    overall_label = new QLabel("总体进度");
    overall_detail = status_label("尚未开始");
    overall_row->addWidget(overall_label);
    overall_row->addStretch();
    overall_row->addWidget(overall_detail);
    root->addLayout(overall_row);
    overall_progress = progress_bar();
    root->addWidget(overall_progress);

    auto* log_header = new QHBoxLayout;
    log_header->addWidget(new QLabel("运行日志"));
    log_header->addStretch();
    clear_log_button = new QToolButton;
    clear_log_button->setText("清空");
    clear_log_button->setToolTip("清空运行日志");
    log_header->addWidget(clear_log_button);
    root->addLayout(log_header);

    log_edit = new QPlainTextEdit;
    log_edit->setReadOnly(true);
    log_edit->setMinimumHeight(86);
    log_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(clear_log_button, &QToolButton::clicked, log_edit, &QPlainTextEdit::clear);
    root->addWidget(log_edit, 1);
}

QString MainWindow::_mode() const {
    return collection_button->isChecked() ? "collection" : "single";
}

void MainWindow::_set_mode(const QString& mode) {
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
    for (QDir folder(start); !folder.exists() && !folder.isRoot();) {
        folder.setPath(QFileInfo(folder.absolutePath()).path());
        start = folder.path();
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, "选择保存目录", start);
    if (!chosen.isEmpty()) directory_edit->setText(chosen);
}

std::optional<DownloadRequest> MainWindow::_request() {
    const QString source = source_edit->toPlainText().trimmed();
    const QString directory = directory_edit->text().trimmed();
    if (source.isEmpty()) {
        QMessageBox::warning(this, "缺少地址", "请输入视频地址或分享文案。");
        source_edit->setFocus();
        return std::nullopt;
    }
    if (directory.isEmpty()) {
        QMessageBox::warning(this, "缺少目录", "请选择视频保存目录。");
        directory_edit->setFocus();
        return std::nullopt;
    }
    const QString cookie = cookie_combo->currentData().toString();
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
    _save_settings();

    log_edit->clear();
    last_output_dir.reset();
    current_progress->setValue(0);
    overall_progress->setValue(0);
    current_detail->setText("正在准备");
    overall_detail->setText("尚未开始");
    status_text->setText("下载并提取文字");
    _set_running(true);

    thread = new QThread(this);
    worker = new DownloadWorker(std::move(*request), _service);
    _worker_cancelled = worker->cancellation_flag();
    worker->moveToThread(thread);

    connect(thread, &QThread::started, worker, &DownloadWorker::run);
    connect(worker, &DownloadWorker::log, this, &MainWindow::_append_log);
    connect(worker, &DownloadWorker::current_progress, this, &MainWindow::_set_current_progress);
    connect(worker, &DownloadWorker::overall_progress, this, &MainWindow::_set_overall_progress);
    connect(worker, &DownloadWorker::succeeded, this, &MainWindow::_download_succeeded);
    connect(worker, &DownloadWorker::cancelled, this, &MainWindow::_download_cancelled);
    connect(worker, &DownloadWorker::browser_cookie_locked, this, &MainWindow::_browser_cookie_locked);
    connect(worker, &DownloadWorker::failed, this, &MainWindow::_download_failed);
    connect(worker, &DownloadWorker::finished, thread, &QThread::quit);
    connect(worker, &DownloadWorker::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &MainWindow::_thread_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    thread->start();
}

void MainWindow::_set_running(bool running) {
    download_button->setEnabled(!running);
    cancel_button->setEnabled(running);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{source_edit, directory_edit, browse_button, cookie_combo,
                                         single_button, collection_button, start_spin, limit_spin}) {
        widget->setEnabled(!running);
    }
    open_button->setEnabled(!running && last_output_dir.has_value());
}

void MainWindow::_cancel_download() {
    if (!_worker_cancelled) return;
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
    last_output_dir = result.output_dir;
    if (result.failed > 0) {
        status_text->setText("部分完成");
        _append_log(QString("[done] 成功 %1，失败 %2，跳过 %3")
                        .arg(result.completed)
                        .arg(result.failed)
                        .arg(result.skipped));
    } else {
        status_text->setText("处理完成");
        _append_log("[done] 视频、音频和文字稿处理完成");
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
    QMessageBox::warning(this, "浏览器 Cookie 被占用", message);
}

void MainWindow::_thread_finished() {
    worker = nullptr;
    thread = nullptr;
    _worker_cancelled.reset();
    _set_running(false);
    if (_closing) close();
}

void MainWindow::_open_output_directory() {
    if (!last_output_dir) return;
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(reelnote::path_to_utf8(*last_output_dir))));
}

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
    const QString cookie =
        settings.contains("cookie_source") ? settings.value("cookie_source").toString() : "chrome";
    const int index = cookie.isEmpty() ? -1 : cookie_combo->findData(cookie);
    cookie_combo->setCurrentIndex(index < 0 ? 0 : index);
    if (settings.contains("geometry")) restoreGeometry(settings.value("geometry").toByteArray());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _save_settings();
    if (!thread) {
        event->accept();
        return;
    }
    const auto answer =
        QMessageBox::question(this, "任务仍在进行", "关闭窗口前需要先取消当前下载。现在取消吗？",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        if (!thread) {
            // The download ended while the question was open: nothing is left to wait for.
            event->accept();
            return;
        }
        _closing = true;
        _cancel_download();
    }
    event->ignore();
}

}  // namespace desktop_app
