/*
 * Checks a spin box that draws its own two step buttons in place of the native ones. The tests
 * cover the buttons' geometry at normal and tiny heights, their enabled state as the value meets
 * the range limits, and their properties and auto-repeat. They reach the buttons directly through
 * the box's public members.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "desktop_app/clear_step_spin_box.h"
#include "desktop_test_support.h"

namespace desktop_app {
namespace {

using clipwell::testing::wait_until;

// A 2 pixel margin surrounds the buttons. Height 35 leaves 31, split 15 and 16, so the lower
// button takes the odd pixel. Heights 5 and 3 leave 1 and -1, yet each button keeps 1 pixel.
TEST(ClearStepSpinBox, StepButtonsSplitTheHeightBesideTheText) {
    struct Case {
        int height;
        int upper;
        int lower;
    };
    ClearStepSpinBox box;
    box.setMinimumSize(0, 0);
    box.show();
    for (const Case& each : {Case{34, 15, 15}, Case{35, 15, 16}, Case{5, 1, 1}, Case{3, 1, 1}}) {
        box.setFixedSize(120, each.height);
        // Lets pending resize events run before the geometry is read.
        QCoreApplication::processEvents();
        ASSERT_EQ(box.height(), each.height);
        EXPECT_EQ(box.up_button->geometry(), QRect(120 - 28 - 2, 2, 28, each.upper)) << each.height;
        EXPECT_EQ(box.down_button->geometry(), QRect(120 - 28 - 2, 2 + each.upper, 28, each.lower))
            << each.height;
    }
}

TEST(ClearStepSpinBox, ButtonsAreEnabledOnlyAwayFromTheLimits) {
    ClearStepSpinBox box;
    box.setRange(1, 999999);
    box.setValue(1);
    EXPECT_TRUE(box.up_button->isEnabled());
    EXPECT_FALSE(box.down_button->isEnabled());

    box.up_button->click();
    EXPECT_EQ(box.value(), 2);
    EXPECT_TRUE(box.down_button->isEnabled());

    // The limit is reached by setValue here, not by a click, so the state must follow the value
    // itself.
    box.setValue(999999);
    EXPECT_FALSE(box.up_button->isEnabled());
    EXPECT_TRUE(box.down_button->isEnabled());
    box.down_button->click();
    EXPECT_EQ(box.value(), 999998);
    EXPECT_TRUE(box.up_button->isEnabled());
}

TEST(ClearStepSpinBox, ButtonsAreStyledQuietAndRepeatWhileHeld) {
    ClearStepSpinBox box;
    EXPECT_EQ(box.objectName(), "clearStepper");
    EXPECT_EQ(box.buttonSymbols(), QAbstractSpinBox::NoButtons);
    struct Expected {
        QToolButton* button;
        const char* tooltip;
        const char* half;
    };
    for (const Expected& each :
         {Expected{box.up_button, "增加 1", "up"}, Expected{box.down_button, "减少 1", "down"}}) {
        EXPECT_EQ(each.button->objectName(), "spinStepButton");
        EXPECT_EQ(each.button->toolTip(), each.tooltip);
        EXPECT_EQ(each.button->accessibleName(), each.tooltip);
        EXPECT_EQ(each.button->property("half").toString(), each.half);
        EXPECT_EQ(each.button->iconSize(), QSize(13, 13));
        EXPECT_EQ(each.button->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(each.button->autoRepeat());
        EXPECT_EQ(each.button->autoRepeatDelay(), 350);
        EXPECT_EQ(each.button->autoRepeatInterval(), 80);
    }

    box.setRange(0, 1000);
    box.resize(120, 34);
    box.show();
    // Pressed without release: repeats start after 350 ms and follow every 80 ms, so the fourth is
    // due at about 350 + 3 * 80 = 590 ms.
    QTest::mousePress(box.up_button, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return box.value() >= 4; })) << box.value();
    QTest::mouseRelease(box.up_button, Qt::LeftButton);
}

}  // namespace
}  // namespace desktop_app
