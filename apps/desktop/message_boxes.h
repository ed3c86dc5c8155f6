#pragma once

#include <QMessageBox>
#include <QString>

// Message boxes whose buttons read Chinese whether or not Qt's own translations could be loaded.
namespace clipwell::desktop {

// Gives the standard buttons of `box` their Chinese texts.
void name_buttons_in_chinese(QMessageBox& box);

// A warning with one "确定" button. `selectable` lets the user select and copy the text (a path, say).
void warn(QWidget* parent, const QString& title, const QString& text, bool selectable = false);

// A question answered "是(&Y)" or "否(&N)" (Y, N and Esc answer it from the keyboard), "否" being the
// default; true for "是".
bool ask(QWidget* parent, const QString& title, const QString& text);

// A warning offering one action besides "关闭"; true when the user chose `action`.
bool offer(QWidget* parent, const QString& title, const QString& text, const QString& action);

}  // namespace clipwell::desktop
