#include "apps/desktop/reading_text.h"

#include <QStringList>

namespace clipwell::desktop {

namespace {

// Han ideographs, the CJK punctuation and full-width forms: the characters Chinese prose is written in.
bool chinese(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF) ||
           c == 0x2014 || c == 0x2026 || (c >= 0x2018 && c <= 0x201D);
}

char32_t first_code_point(const QString& line) {
    if (line.isEmpty()) return 0;
    if (line.size() > 1 && line[0].isHighSurrogate()) return QChar::surrogateToUcs4(line[0], line[1]);
    return line[0].unicode();
}

char32_t last_code_point(const QString& line) {
    if (line.isEmpty()) return 0;
    const qsizetype end = line.size() - 1;
    if (end > 0 && line[end].isLowSurrogate()) return QChar::surrogateToUcs4(line[end - 1], line[end]);
    return line[end].unicode();
}

bool fence(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.startsWith("```") || trimmed.startsWith("~~~");
}

// A line after which the next one never continues the same paragraph.
bool ends_its_block(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.startsWith('#') || trimmed.startsWith('|');
}

}  // namespace

QString joined_chinese_lines(const QString& markdown) {
    const QStringList lines = markdown.split('\n');
    QString joined;
    joined.reserve(markdown.size());
    bool in_fence = false;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString& line = lines[index];
        joined += line;
        if (fence(line)) in_fence = !in_fence;
        if (index + 1 == lines.size()) break;
        // The next line begins with a Chinese character, so it cannot open a block of its own.
        const bool soft_break = !in_fence && !ends_its_block(line) && chinese(last_code_point(line)) &&
                                chinese(first_code_point(lines[index + 1]));
        if (!soft_break) joined += '\n';
    }
    return joined;
}

}  // namespace clipwell::desktop
