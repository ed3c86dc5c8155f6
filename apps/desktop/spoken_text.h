#pragma once

#include <QAbstractButton>
#include <QRegularExpression>
#include <QString>

// What a screen reader says for a text that carries a keyboard shortcut: the words without the marks, since
// "生成图文文章(A)" read aloud names a key nobody asked about.
namespace clipwell::desktop {

// "生成图文文章(&A)" → "生成图文文章", "文章模型设置(&K)…" → "文章模型设置…", "保存(&S)" → "保存".
inline QString spoken_text(QString text) {
    static const QRegularExpression shortcut(R"(\s*[(（]&[^)）][)）])");
    text.remove(shortcut);
    text.replace("&&", "\x01");
    text.remove('&');
    text.replace('\x01', '&');
    return text;
}

// A button's text with its shortcut, and its name without.
inline void set_button_text(QAbstractButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(spoken_text(text));
}

}  // namespace clipwell::desktop
