#pragma once

#include <QColor>
#include <QIcon>
#include <QProxyStyle>

// The window's one icon set: thin line drawings in one ink, drawn here, so that every button and message box
// shows the same kind of icon whatever the platform's theme holds (Fusion's own are bitmaps of another age).
namespace clipwell::desktop {

enum class FlatIcon { start, cancel, folder, file, reload, save, warning, question, information, critical };

// The inks of icons on light buttons: the text's, and the disabled text's grey.
inline constexpr const char* ICON_INK = "#374151";
inline constexpr const char* DISABLED_ICON_INK = "#9ca3af";

QIcon flat_icon(FlatIcon kind, const QColor& ink = QColor(ICON_INK),
                const QColor& disabled_ink = QColor(DISABLED_ICON_INK));

// Fusion, with the set above in place of the standard pixmaps the window and its message boxes use.
class FlatIconStyle : public QProxyStyle {
  public:
    FlatIconStyle();
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace clipwell::desktop
