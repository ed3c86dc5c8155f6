#include "apps/desktop/app_style.h"

#include <QFile>

namespace clipwell::desktop {

QString app_style() {
    QFile file(":/desktop_app/app_style.qss");
    // Built into the program; a build without it is broken, and a window without its look says so at once.
    if (!file.open(QIODevice::ReadOnly)) qFatal("the program's style sheet is missing from its resources");
    return QString::fromUtf8(file.readAll());
}

}  // namespace clipwell::desktop
