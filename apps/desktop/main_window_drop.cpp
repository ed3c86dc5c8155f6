/*
 * Sorts what is dropped on the window into work: several files go to the work list, a single file
 * is transcribed at once, and text with an address goes to the list or the source field. The drag
 * handlers and the event filter share the helpers below, so entering and dropping judge the data
 * alike. Files come before text, and _take_drop refuses everything while a task runs.
 */
#include "apps/desktop/main_window.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>

#include "clipwell/download_service/source_hints.h"

// What reaches the window by dragging and by keys: files and addresses dropped on it, Enter on a button.
namespace clipwell::desktop {

using clipwell::download_service::DownloadMode;

namespace {

// The local files among dropped addresses.
QStringList dropped_local_files(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // Folders and paths that no longer exist fail isFile() and are left out.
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
    // Dragged files can offer their addresses as text too, so data with a usable file never counts
    // as text.
    if (!data || !data->hasText() || dropped_local_file(data)) return std::nullopt;
    const QString text = data->text().trimmed();
    // Only the no-address hint refuses the text; any other hint lets it through.
    if (text.isEmpty() || clipwell::download_service::source_hint(DownloadMode::single, text.toStdString()) ==
                              std::optional<std::string>(clipwell::download_service::NO_ADDRESS_HINT)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

bool MainWindow::_can_take(const QMimeData* data) const {
    return !_tasks.busy() && (dropped_local_file(data) || dropped_address_text(data));
}

bool MainWindow::_take_drop(const QMimeData* data) {
    // Asked again although _can_take did: a task may have started during the drag.
    if (_tasks.busy()) return false;
    // If the list takes none of them, control falls through and the first file is transcribed
    // alone.
    if (dropped_local_files(data).size() > 1 && _add_files(dropped_local_files(data))) return true;
    if (const auto file = dropped_local_file(data)) {
        _start_local_transcription(*file);
        return true;
    }
    if (const auto text = dropped_address_text(data)) {
        if (!_add_addresses(*text)) _form->set_source_text(*text);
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
        // The keypad's Enter carries KeypadModifier, which is masked out; Ctrl+Enter keeps its
        // modifier and is not matched.
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (button->isEnabled()) button->animateClick();
            return true;
        }
    }
    if (watched == _form->source_drop_area()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Returning true keeps the field from inserting the file's address; plain text falls
            // through to the field's own handling.
            if (dropped_local_file(drag->mimeData())) {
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
