#pragma once

#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "apps/desktop/main_window.h"
#include "desktop_test_support.h"

// The window's parts as a person meets them: found by their object names and driven through their own
// controls, never through the window's members.
namespace clipwell::testing {

template <class T>
T* part(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) throw std::runtime_error(std::string("the window has no part named ") + name);
    return found;
}

inline clipwell::desktop::WorkListPanel* list_panel(const QObject& window) {
    return part<clipwell::desktop::WorkListPanel>(window, "workListPage");
}

inline int list_rows(const QObject& window) {
    return list_panel(window)->tree->topLevelItemCount();
}

inline void choose_mode(const QObject& window, clipwell::download_service::DownloadMode mode) {
    part<QPushButton>(window, mode == clipwell::download_service::DownloadMode::collection
                                  ? "collectionButton"
                                  : "singleButton")
        ->click();
}

inline clipwell::download_service::DownloadMode chosen_mode(const QObject& window) {
    return part<QPushButton>(window, "collectionButton")->isChecked()
               ? clipwell::download_service::DownloadMode::collection
               : clipwell::download_service::DownloadMode::single;
}

// Pastes `text` into the address field; true once the window has taken its addresses as rows (the field
// is empty again).
inline bool paste_addresses(const QObject& window, const QString& text) {
    auto* field = part<QTextEdit>(window, "sourceEdit");
    field->clear();
    field->insertPlainText(text);
    return wait_until([field] { return field->toPlainText().isEmpty(); }, 5000);
}

// Drops `data` on the window as a drag from another program would; true when the window accepted it.
inline bool drop_on(QWidget& window, const QMimeData& data) {
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

// The folder "打开目录" opens: where the last task's results are.
inline std::filesystem::path opened_folder(QWidget& window) {
    UrlCatcher opened;
    auto* button = part<QPushButton>(window, "openFolderButton");
    if (!button->isEnabled()) return {};
    button->click();
    if (opened.urls.isEmpty()) return {};
    return std::filesystem::path(opened.urls.back().toLocalFile().toStdString());
}

}  // namespace clipwell::testing
