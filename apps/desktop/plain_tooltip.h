#pragma once

#include <QString>

namespace clipwell::desktop {

// A tooltip that shows `text` exactly as written. Qt draws a tooltip as rich text whenever it looks like
// markup, so a failure text quoting a service's HTML page would be rendered, its pictures loaded; escaped
// inside a paragraph, every character shows as itself and line breaks stay.
inline QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) return {};
    return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

}  // namespace clipwell::desktop
