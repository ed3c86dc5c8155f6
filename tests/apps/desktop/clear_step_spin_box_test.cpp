/*
 * Checks ClearStepSpinBox, a spin box with two step buttons of its own in place of Qt's: where
 * they sit, when they are enabled, how they are set up and that holding one keeps stepping. The
 * tests work on up_button and down_button directly and compare their effect with the box's value.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QVariant>
#include <initializer_list>

#include "apps/desktop/clear_step_spin_box.h"
#include "desktop_test_support.h"

namespace clipwell::desktop {
namespace {

using clipwell::testing::wait_until;

TEST(ClearStepSpinBox, StepButtonsSplitTheHeightBesideTheText) {
    struct Case {
        int height;
        int upper;
        int lower;
    };
    ClearStepSpinBox box;
    box.setMinimumSize(0, 0);
    box.show();
    // A border of 2 above and below leaves the height to split: 34 gives 30, so 15 and 15; 35
    // gives 31, and the lower button takes the odd pixel. At 5 and 3 only 1 and -1 remain, yet
    // each button keeps at least one pixel.
    for (const Case& each : {Case{34, 15, 15}, Case{35, 15, 16}, Case{5, 1, 1}, Case{3, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "height " << each.height);
        box.setFixedSize(120, each.height);
        QCoreApplication::processEvents();
        // Guards the numbers below: they hold only if the box really took the requested height.
        ASSERT_EQ(box.height(), each.height);
        // The left edge is 120 - 28 - 2 = 90, and the lower button starts exactly where the upper
        // one ends.
        EXPECT_EQ(box.up_button->geometry(), QRect(120 - 28 - 2, 2, 28, each.upper));
        EXPECT_EQ(box.down_button->geometry(), QRect(120 - 28 - 2, 2 + each.upper, 28, each.lower));
    }
}

TEST(ClearStepSpinBox, ButtonsAreEnabledOnlyAwayFromTheLimits) {
    ClearStepSpinBox box;
    box.setRange(1, 999999);
    box.setValue(1);
    EXPECT_TRUE(box.up_button->isEnabled());
    EXPECT_FALSE(box.down_button->isEnabled());

    // Leaving a limit has to enable the opposite button at once; click() does nothing on a
    // disabled button.
    box.up_button->click();
    EXPECT_EQ(box.value(), 2);
    EXPECT_TRUE(box.down_button->isEnabled());

    box.setValue(999999);
    EXPECT_FALSE(box.up_button->isEnabled());
    EXPECT_TRUE(box.down_button->isEnabled());
    box.down_button->click();
    EXPECT_EQ(box.value(), 999998);
    EXPECT_TRUE(box.up_button->isEnabled());
}

TEST(ClearStepSpinBox, ButtonsAreStyledQuietAndRepeatWhileHeld) {
    ClearStepSpinBox box;
    EXPECT_EQ(box.property("role").toString(), "clearStepper");
    EXPECT_EQ(box.buttonSymbols(), QAbstractSpinBox::NoButtons);
    // Every setting of the two buttons, read back through the property system: one row a property.
    struct Case {
        const char* property;
        QVariant up;
        QVariant down;
    };
    for (const Case& each : std::initializer_list<Case>{
             {"objectName", QString("spinStepButton"), QString("spinStepButton")},
             {"toolTip", QString("增加 1"), QString("减少 1")},
             {"accessibleName", QString("增加 1"), QString("减少 1")},
             {"half", QString("up"), QString("down")},
             {"iconSize", QSize(13, 13), QSize(13, 13)},
             {"focusPolicy", QVariant::fromValue(Qt::NoFocus), QVariant::fromValue(Qt::NoFocus)},
             {"autoRepeat", true, true},
             {"autoRepeatDelay", 350, 350},
             {"autoRepeatInterval", 80, 80},
         }) {
        SCOPED_TRACE(each.property);
        // An unknown property name yields an invalid QVariant, so a misspelt or unset one fails
        // the comparison.
        EXPECT_EQ(box.up_button->property(each.property), each.up);
        EXPECT_EQ(box.down_button->property(each.property), each.down);
    }

    box.setRange(0, 1000);
    box.resize(120, 34);
    box.show();
    // Pressed and not released: one click could add only a single step, so reaching 4 needs the
    // repeats. Four of them take about 350 + 3 × 80 = 590 ms, hence the wait.
    QTest::mousePress(box.up_button, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return box.value() >= 4; })) << box.value();
    QTest::mouseRelease(box.up_button, Qt::LeftButton);
}

}  // namespace
}  // namespace clipwell::desktop
