#pragma once

#include <QSpinBox>
#include <QStyle>
#include <QToolButton>

namespace clipwell::desktop {

// A spin box with two large step buttons drawn over its right edge instead of the style's small arrows.
class ClearStepSpinBox : public QSpinBox {
    Q_OBJECT

  public:
    explicit ClearStepSpinBox(QWidget* parent = nullptr);

    QToolButton* up_button;
    QToolButton* down_button;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QToolButton* _make_step_button(bool up, const QString& tooltip, const char* half);
    void _place_step_buttons();
    void _update_step_buttons();
};

}  // namespace clipwell::desktop
