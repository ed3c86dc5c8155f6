/*
 * Fills an empty settings store once with each key and value found under the old names, then
 * flushes it to disk.
 */
#include "apps/desktop/user_settings.h"

namespace clipwell::desktop {

void carry_over_old_settings(QSettings& current) {
    if (!current.allKeys().isEmpty()) return;
    const QSettings old(OLD_SETTINGS_ORGANIZATION, OLD_SETTINGS_APPLICATION);
    const QStringList keys = old.allKeys();
    if (keys.isEmpty()) return;
    for (const QString& key : keys) current.setValue(key, old.value(key));
    current.sync();
}

}  // namespace clipwell::desktop
