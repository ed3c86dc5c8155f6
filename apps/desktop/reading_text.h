#pragma once

#include <QString>

namespace clipwell::desktop {

// The Markdown body with the line breaks inside a paragraph between two Chinese characters taken out. A
// Markdown reader shows such a break as a space, which Chinese text does not have between its sentences;
// breaks after headings, in tables and in fenced code stay, as do those next to any other character.
QString joined_chinese_lines(const QString& markdown);

}  // namespace clipwell::desktop
