/*
 * Reads the window's input fields, checks them and builds a DownloadRequest, and takes in files
 * and text that are chosen or dropped. _request goes through the source, the folder and the mode's
 * hint in that order; the first that fails is told in a message, gets the focus and ends the
 * attempt with nullopt. Chosen and dropped files bypass that request and go to transcription or
 * the work list, while dropped text goes to the list or the source field.
 */
#include "apps/desktop/main_window.h"

#include <QAbstractButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>

#include "apps/desktop/message_boxes.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/paths.h"

// What the window takes in: the mode, the address, the folder, the cookie source, local files and drops.
namespace clipwell::desktop {

using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;

namespace {

const char* const SINGLE_PLACEHOLDER = "粘贴抖音或 Bilibili 视频 URL、短链接或完整分享文案";
const char* const COLLECTION_PLACEHOLDER = "粘贴抖音或 Bilibili 合集页面 URL";
const char* const LOCAL_FILE_FILTER =
    "视频或音频文件 (*.mp4 *.mkv *.mov *.webm *.flv *.avi *.ts *.m4a *.mp3 *.wav *.aac *.flac *.ogg *.opus);;"
    "所有文件 (*)";

// The local files among dropped addresses.
QStringList dropped_local_files(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // A dropped folder is a local address as well, but isFile() keeps it out, as it does a
        // path that is gone.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
    }
    return files;
}

// The first local file among dropped addresses, if any.
std::optional<QString> dropped_local_file(const QMimeData* data) {
    const QStringList files = dropped_local_files(data);
    return files.isEmpty() ? std::nullopt : std::optional(files.front());
}

// Dropped text that holds an address, trimmed.
std::optional<QString> dropped_address_text(const QMimeData* data) {
    // Files win over text: a file drag may also present its addresses as text, which would
    // otherwise land in the source field.
    if (!data || !data->hasText() || dropped_local_file(data)) return std::nullopt;
    const QString text = data->text().trimmed();
    // The check uses the single mode whatever mode is shown, and only the no-address hint refuses.
    // Text whose address merely draws another hint is still taken.
    if (text.isEmpty() || clipwell::download_service::source_hint(DownloadMode::single, text.toStdString()) ==
                              std::optional<std::string>(clipwell::download_service::NO_ADDRESS_HINT)) {
        return std::nullopt;
    }
    return text;
}

// What keeps `directory` from being used as the output folder, before anything is asked of a site.
std::optional<QString> folder_problem(const QString& directory) {
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(directory));
    // Made absolute and cleaned first, so that each later absolutePath() step removes exactly one
    // real folder name rather than a trailing slash or a "..".
    QFileInfo info(QDir::cleanPath(QDir(directory).absolutePath()));
    if (info.exists() && !info.isDir()) {
        return "“" + shown + "”是一个文件，不是文件夹。请在“保存目录”中选择一个文件夹。";
    }
    // A folder still to be made is made inside its nearest existing parent.
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath()) {
        // With only /home/u existing, /home/u/new/sub steps to /home/u/new and then stops at
        // /home/u. The loop also ends at a root or at a path that is its own parent, so it cannot
        // run forever.
        info = QFileInfo(info.absolutePath());
    }
    // Reached for a path such as /home/u/notes.txt/out, where the nearest existing part is a file
    // and no folder can be made inside it.
    if (info.exists() && !info.isDir()) {
        return "无法创建“" + shown + "”：路径上的“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”是一个文件。请在“保存目录”中选择另一个文件夹。";
    }
    // Here info is either the chosen folder itself or the parent that would receive the new
    // folders; the message names that one, not the path typed.
    if (info.exists() && !info.isWritable()) {
        return "没有权限写入“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”。请在“保存目录”中选择一个你有权限写入的文件夹。";
    }
    return std::nullopt;
}

}  // namespace

DownloadMode MainWindow::_mode() const {
    return collection_button->isChecked() ? DownloadMode::collection : DownloadMode::single;
}

void MainWindow::_set_mode(DownloadMode mode) {
    const bool collection = mode == DownloadMode::collection;
    (collection ? collection_button : single_button)->setChecked(true);
    (collection ? single_button : collection_button)->setChecked(false);
    // The casts give the braced list one element type, since the controls may be of different
    // widget classes.
    for (QWidget* widget : {static_cast<QWidget*>(collection_options), static_cast<QWidget*>(overall_label),
                            static_cast<QWidget*>(overall_progress), static_cast<QWidget*>(overall_detail)}) {
        widget->setVisible(collection);
    }
    article_options->setVisible(!collection);
    current_label->setText(collection ? "当前下载" : "下载进度");
    source_edit->setPlaceholderText(collection ? COLLECTION_PLACEHOLDER : SINGLE_PLACEHOLDER);
}

void MainWindow::_choose_directory() {
    const QString current = directory_edit->text().trimmed();
    // The default folder does not exist before the first download; opened there, the dialog keeps the missing
    // name in its name box and refuses every other choice. It opens at the nearest folder that exists
    // instead.
    QString start = current.isEmpty() ? QDir::homePath() : current;
    // With /home/u present and /home/u/a/b in the field, start moves to /home/u/a and then to
    // /home/u. A folder that exists leaves start as it was typed.
    for (QDir folder(start); !folder.exists() && !folder.isRoot();) {
        folder.setPath(QFileInfo(folder.absolutePath()).path());
        start = folder.path();
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, "选择保存目录", start);
    // A cancelled dialog returns an empty string, and the field then keeps its text.
    if (!chosen.isEmpty()) directory_edit->setText(chosen);
}

void MainWindow::_choose_local_file() {
    if (_tasks.busy()) return;
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, "选择本地视频或音频文件", QDir::homePath(), LOCAL_FILE_FILTER);
    // Several files become rows of the work list; one is transcribed at once, as always.
    if (chosen.size() == 1) _start_local_transcription(chosen.front());
    // A cancelled dialog gives an empty list, which meets neither condition.
    if (chosen.size() > 1) _add_files(chosen);
}

// Returns the trimmed text of the field, or nullopt after a message has been shown, so callers
// need not report the failure again.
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
        // With the whole path selected, typing replaces it at once.
        directory_edit->selectAll();
        return std::nullopt;
    }
    return directory;
}

// Nothing is started here: the caller gets a complete request, or nullopt when a check has failed.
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
    if (const auto hint = clipwell::download_service::source_hint(_mode(), source.toStdString())) {
        const bool no_address = *hint == clipwell::download_service::NO_ADDRESS_HINT;
        warn(this, no_address ? "没有找到地址" : "地址与模式不符", QString::fromStdString(*hint));
        source_edit->setFocus();
        return std::nullopt;
    }
    // The entry's data, not its label, names the browser; an empty value becomes nullopt, meaning
    // no browser is given.
    const QString cookie = cookie_combo->currentData().toString();
    // A limit of 0 in the spin box becomes nullopt, while 20 is passed on as 20. Start and limit
    // are read in single mode too, although their meaning belongs to collections.
    DownloadRequest request{
        .mode = _mode(),
        .source = source.toStdString(),
        .output_dir = clipwell::path_from_utf8(directory.toStdString()),
        .cookies_from_browser = cookie.isEmpty() ? std::nullopt : std::optional(cookie.toStdString()),
        .start = start_spin->value(),
        .limit = limit_spin->value() == 0 ? std::nullopt : std::optional<long long>(limit_spin->value()),
        .transcribe = true,
    };
    // Runs last, on a request whose other fields are already filled; false discards the whole
    // request.
    if (!_add_article(request)) return std::nullopt;
    return request;
}

QString MainWindow::first_run_cookie_source() {
    for (const CookieOption& option : COOKIE_OPTIONS) {
        // The first entry in table order whose cookie store exists wins. Entries with a null value
        // are skipped before the lookup, and an empty string is returned when none matches.
        if (option.value && clipwell::browser_cookie_store_exists(option.value)) return option.value;
    }
    return {};
}

bool MainWindow::_can_take(const QMimeData* data) const {
    return !_tasks.busy() && (dropped_local_file(data) || dropped_address_text(data));
}

bool MainWindow::_take_drop(const QMimeData* data) {
    if (_tasks.busy()) return false;
    // Should the list take none of the files, the next step still transcribes the first one.
    if (dropped_local_files(data).size() > 1 && _add_files(dropped_local_files(data))) return true;
    if (const auto file = dropped_local_file(data)) {
        _start_local_transcription(*file);
        return true;
    }
    if (const auto text = dropped_address_text(data)) {
        // _add_addresses returns false for a single address, which then replaces the field's
        // content.
        if (!_add_addresses(*text)) source_edit->setPlainText(*text);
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
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A disabled button is not clicked, yet the key is still consumed and goes no further.
            if (button->isEnabled()) button->animateClick();
            return true;
        }
    }
    // Drag events of a text edit arrive at its viewport, so the comparison is with that and not
    // with the edit itself.
    if (watched == source_edit->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dropped_local_file(drag->mimeData())) {
                // While a task runs the drag is left unaccepted but still consumed, so the edit
                // cannot take the file as text.
                if (!_tasks.busy()) drag->acceptProposedAction();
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

}  // namespace clipwell::desktop
