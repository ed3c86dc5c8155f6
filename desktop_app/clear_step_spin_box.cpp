/*
 * A spin box that hides Qt's own arrows and lays two tool buttons over its right edge, one above
 * the other. Clicks go through stepUp and stepDown, so range and step size stay those of QSpinBox.
 * Changes of value enable or disable the buttons, and a resize places them again.
 */
#include "desktop_app/clear_step_spin_box.h"

#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace desktop_app {

namespace {
constexpr int STEP_MARGIN = 2;
constexpr int STEP_BUTTON_WIDTH = 28;
constexpr int FIRST_REPEAT_MS = 350;
constexpr int REPEAT_INTERVAL_MS = 80;
}  // namespace

ClearStepSpinBox::ClearStepSpinBox(QWidget* parent) : QSpinBox(parent) {
    // The object name is what a style sheet can select this box by, as with the buttons' name and
    // "half" property.
    setObjectName("clearStepper");
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    up_button = _make_step_button(QStyle::SP_ArrowUp, "增加 1", "up");
    down_button = _make_step_button(QStyle::SP_ArrowDown, "减少 1", "down");
    connect(up_button, &QToolButton::clicked, this, [this] { stepUp(); });
    connect(down_button, &QToolButton::clicked, this, [this] { stepDown(); });
    connect(this, &QSpinBox::valueChanged, this, [this] { _update_step_buttons(); });
    _update_step_buttons();
    _place_step_buttons();
}

QToolButton* ClearStepSpinBox::_make_step_button(QStyle::StandardPixmap icon, const QString& tooltip,
                                                 const char* half) {
    auto* button = new QToolButton(this);
    button->setObjectName("spinStepButton");
    button->setProperty("half", half);
    button->setIcon(style()->standardIcon(icon));
    button->setIconSize(QSize(13, 13));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(FIRST_REPEAT_MS);
    button->setAutoRepeatInterval(REPEAT_INTERVAL_MS);
    // Clicking a button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void ClearStepSpinBox::resizeEvent(QResizeEvent* event) {
    QSpinBox::resizeEvent(event);
    _place_step_buttons();
}

void ClearStepSpinBox::_place_step_buttons() {
    // At least 2 pixels, so that each half keeps one even when the box is very low.
    const int available = std::max(2, height() - 2 * STEP_MARGIN);
    const int upper = available / 2;
    const int x = width() - STEP_BUTTON_WIDTH - STEP_MARGIN;
    up_button->setGeometry(x, STEP_MARGIN, STEP_BUTTON_WIDTH, upper);
    // The lower button takes the odd pixel: at height 33, 29 are available, giving 14 above and 15
    // below.
    down_button->setGeometry(x, STEP_MARGIN + upper, STEP_BUTTON_WIDTH, available - upper);
}

// At a limit the button that would step past it is disabled; with minimum equal to maximum both
// are.
void ClearStepSpinBox::_update_step_buttons() {
    up_button->setEnabled(value() < maximum());
    down_button->setEnabled(value() > minimum());
}

}  // namespace desktop_app
