#include <gtest/gtest.h>

#include <QAccessible>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <functional>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings_dialog.h"
#include "desktop_test_support.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The window as a screen reader meets it, through the accessibility tree the platform's bridge reads.
namespace clipwell::desktop {
namespace {

struct Control {
    QString path;  // the roles and names from the top down to the control, for the failure message
    QString name;
    QAccessible::Role role;
    QObject* object;
};

// Every control of the tree below `top` that takes the focus and is shown.
std::vector<Control> focusable_controls(QAccessibleInterface* top, const QString& path = {}) {
    std::vector<Control> found;
    for (int index = 0; index < top->childCount(); ++index) {
        QAccessibleInterface* child = top->child(index);
        if (!child || child->state().invisible) continue;
        const QString name = child->text(QAccessible::Name);
        const QString here = path + " / " + QString::number(child->role(), 16) + ":" +
                             (child->object() ? child->object()->objectName() : "") + "\"" + name + "\"";
        if (child->state().focusable) found.push_back({here, name, child->role(), child->object()});
        for (Control& below : focusable_controls(child, here)) found.push_back(std::move(below));
    }
    return found;
}

// A name as a screen reader says it: present, and without the marks of a keyboard shortcut.
void expect_clean_names(QWidget& top) {
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&top);
    ASSERT_NE(root, nullptr);
    const std::vector<Control> controls = focusable_controls(root);
    EXPECT_GT(controls.size(), 5u);
    static const QRegularExpression mnemonic(R"([(（]\s*&?[A-Za-z0-9]\s*[)）])");
    for (const Control& control : controls) {
        SCOPED_TRACE(control.path.toStdString());
        EXPECT_FALSE(control.name.trimmed().isEmpty()) << "a focusable control without a name";
        EXPECT_FALSE(control.name.contains('&')) << control.name;
        EXPECT_FALSE(mnemonic.match(control.name).hasMatch()) << control.name;
    }
}

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        QAccessible::setActive(true);
    }

    TempDir home;
    ScopedEnv environment;
};

TEST_F(AccessibilityTest, EveryFocusableControlOfTheWindowHasACleanName) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Every part in sight: the collection's range and the article's fields.
    choose_mode(window, clipwell::download_service::DownloadMode::collection);
    expect_clean_names(window);
    choose_mode(window, clipwell::download_service::DownloadMode::single);
    part<QCheckBox>(window, "articleCheck")->setChecked(true);
    expect_clean_names(window);
}

TEST_F(AccessibilityTest, EveryFocusableControlOfTheModelSettingsHasACleanName) {
    ModelSettingsDialog dialog({});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    expect_clean_names(dialog);
}

TEST_F(AccessibilityTest, ControlsReadAsWhatTheyAre) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto role_of = [&](const char* name) {
        return QAccessible::queryAccessibleInterface(part<QWidget>(window, name))->role();
    };
    // One of two modes: radio buttons, whatever they look like.
    EXPECT_EQ(role_of("singleButton"), QAccessible::RadioButton);
    EXPECT_EQ(role_of("collectionButton"), QAccessible::RadioButton);
    EXPECT_EQ(role_of("articleCheck"), QAccessible::CheckBox);
    EXPECT_EQ(role_of("currentProgress"), QAccessible::ProgressBar);
    // The cookie box is labelled by what it asks; the bridge reads its value as the value it is.
    auto* cookies = QAccessible::queryAccessibleInterface(part<QWidget>(window, "cookieCombo"));
    const auto labels = cookies->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Cookie 来源");
    for (const auto& [name, said] :
         {std::pair{"sourceEdit", "视频地址或分享文案"}, std::pair{"directoryEdit", "保存目录"},
          std::pair{"logEdit", "运行日志"}, std::pair{"currentProgress", "当前进度"},
          std::pair{"overallProgress", "总体进度"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(part<QWidget>(window, name))->text(QAccessible::Name),
                  QString(said));
    }
}

}  // namespace
}  // namespace clipwell::desktop
