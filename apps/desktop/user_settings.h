#pragma once

#include <QSettings>

namespace clipwell::desktop {

// Where the window kept its settings before the product had one name.
inline constexpr const char* OLD_SETTINGS_ORGANIZATION = "Reelnote";
inline constexpr const char* OLD_SETTINGS_APPLICATION = "Downloader";

// Copies the settings stored under the old names into `current` once: when `current` holds nothing yet. The
// old store is left as it is, so an older version of the program still finds its own.
void carry_over_old_settings(QSettings& current);

}  // namespace clipwell::desktop
