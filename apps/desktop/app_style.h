#pragma once

#include <QString>

namespace clipwell::desktop {

inline constexpr const char* DEFAULT_DOWNLOAD_FOLDER = "Clipwell";
inline constexpr const char* SETTINGS_ORGANIZATION = "Clipwell";
inline constexpr const char* SETTINGS_APPLICATION = "Clipwell";

// The whole application's look (app_style.qss, a resource of the program); later rules of equal weight
// override earlier ones.
QString app_style();

}  // namespace clipwell::desktop
