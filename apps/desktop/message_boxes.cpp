/*
 * Builds the modal boxes for warnings, yes-or-no questions and offers of one action. Each function
 * sets up its buttons first, then switches the text to plain and renames the standard buttons, and
 * only then runs the box, because renaming reaches just the buttons already present.
 */
#include "apps/desktop/message_boxes.h"

#include <QAbstractButton>
#include <QPushButton>

namespace clipwell::desktop {

namespace {

// Message boxes quote failures, which may carry a service's HTML page: shown as the characters they are.
void show_plain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
}

}  // namespace

void name_buttons_in_chinese(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, "确定"},     {QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"},
        {QMessageBox::Cancel, "取消"}, {QMessageBox::Close, "关闭"},
    };
    for (const auto& [which, text] : names) {
        // button() gives null for a standard button the box lacks, so one table serves all the
        // boxes. An offer's own action button is not in it and keeps its text.
        if (QAbstractButton* button = box.button(which)) {
            button->setText(text);
            // The style's stock icons (a green tick, a red cross) clash with the flat buttons.
            button->setIcon(QIcon());
        }
    }
}

void warn(QWidget* parent, const QString& title, const QString& text, bool selectable) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    if (selectable) box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    show_plain(box);
    name_buttons_in_chinese(box);
    box.exec();
}

bool ask(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter and Esc both answer no, so a stray key confirms nothing.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    show_plain(box);
    name_buttons_in_chinese(box);
    return box.exec() == QMessageBox::Yes;
}

bool offer(QWidget* parent, const QString& title, const QString& text, const QString& action) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Close, parent);
    QPushButton* chosen = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(chosen);
    box.setEscapeButton(QMessageBox::Close);
    show_plain(box);
    name_buttons_in_chinese(box);
    box.exec();
    // The button itself is compared, since exec() returns no StandardButton value for a button
    // added by role.
    return box.clickedButton() == chosen;
}

}  // namespace clipwell::desktop
