/*
 * Lays two tool buttons over the right edge of a spin box in place of its own arrows and keeps
 * them in step with it. Clicks go through stepUp() and stepDown(), so the range and step size of
 * QSpinBox still apply. A change of value disables the button that has reached its limit, and a
 * resize moves both back to the edge. The helpers that place and enable the buttons use the
 * pointers unchecked, so the constructor makes both buttons first.
 */
#include "apps/desktop/clear_step_spin_box.h"

#include <QPainter>
#include <QPolygonF>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace clipwell::desktop {

namespace {
constexpr int STEP_MARGIN = 2;
constexpr int STEP_BUTTON_WIDTH = 28;
constexpr int FIRST_REPEAT_MS = 350;
constexpr int REPEAT_INTERVAL_MS = 80;

// A thin chevron in the colours of the combo box's arrow: the style's stock arrows are round and green, which
// clashes with the flat fields around them.
QPixmap chevron(bool up, const QColor& colour, qreal ratio) {
    const int side = 13;
    // At ratio 2 this holds 26 × 26 real pixels. The ratio is set before the painter opens, so the
    // drawing below stays in 13 × 13 units.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // y grows downwards: pointing up, the ends lie at 8.5 and the tip at 4.5.
    const qreal top = up ? 8.5 : 4.5, bottom = up ? 4.5 : 8.5;
    painter.drawPolyline(QPolygonF({QPointF(3, top), QPointF(6.5, bottom), QPointF(10, top)}));
    return pixmap;
}

QIcon chevron_icon(bool up) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(chevron(up, QColor("#374151"), ratio), QIcon::Normal);
        icon.addPixmap(chevron(up, QColor("#c7cbd1"), ratio), QIcon::Disabled);
    }
    return icon;
}
}  // namespace

ClearStepSpinBox::ClearStepSpinBox(QWidget* parent) : QSpinBox(parent) {
    setProperty("role", "clearStepper");
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    up_button = _make_step_button(true, "增加 1", "up");
    down_button = _make_step_button(false, "减少 1", "down");
    connect(up_button, &QToolButton::clicked, this, [this] { stepUp(); });
    connect(down_button, &QToolButton::clicked, this, [this] { stepDown(); });
    connect(this, &QSpinBox::valueChanged, this, [this] { _update_step_buttons(); });
    // No valueChanged has been emitted yet, so the first state is set by hand: at QSpinBox's
    // default value 0 of 0 to 99, the down button starts disabled.
    _update_step_buttons();
    _place_step_buttons();
}

QToolButton* ClearStepSpinBox::_make_step_button(bool up, const QString& tooltip, const char* half) {
    auto* button = new QToolButton(this);
    button->setObjectName("spinStepButton");
    button->setProperty("half", half);
    button->setIcon(chevron_icon(up));
    button->setIconSize(QSize(13, 13));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // A held button emits clicked again and again, so the value keeps stepping until release.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(FIRST_REPEAT_MS);
    button->setAutoRepeatInterval(REPEAT_INTERVAL_MS);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void ClearStepSpinBox::resizeEvent(QResizeEvent* event) {
    QSpinBox::resizeEvent(event);
    _place_step_buttons();
}

void ClearStepSpinBox::_place_step_buttons() {
    // At least 2, so that each button keeps one pixel. A height of 31 leaves 27: 13 for the upper
    // button and 14 for the lower, which takes the odd pixel.
    const int available = std::max(2, height() - 2 * STEP_MARGIN);
    const int upper = available / 2;
    const int x = width() - STEP_BUTTON_WIDTH - STEP_MARGIN;
    up_button->setGeometry(x, STEP_MARGIN, STEP_BUTTON_WIDTH, upper);
    down_button->setGeometry(x, STEP_MARGIN + upper, STEP_BUTTON_WIDTH, available - upper);
}

void ClearStepSpinBox::_update_step_buttons() {
    up_button->setEnabled(value() < maximum());
    down_button->setEnabled(value() > minimum());
}

}  // namespace clipwell::desktop
