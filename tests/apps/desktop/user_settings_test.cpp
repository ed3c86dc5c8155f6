#include <gtest/gtest.h>

#include <QSettings>
#include <memory>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/user_settings.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// Settings a user made under the product's old names survive the move to its one name.
namespace clipwell::desktop {
namespace {

class UserSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (QSettings* store : {&old, &current}) {
            store->clear();
            store->sync();
        }
    }
    void TearDown() override { SetUp(); }

    QSettings old{OLD_SETTINGS_ORGANIZATION, OLD_SETTINGS_APPLICATION};
    QSettings current{SETTINGS_ORGANIZATION, SETTINGS_APPLICATION};
};

TEST_F(UserSettingsTest, TheFirstStartCarriesTheOldSettingsOverOnce) {
    old.setValue("output_dir", "/srv/视频/讲座");
    old.setValue("cookie_source", "firefox");
    old.sync();

    auto window = std::make_unique<MainWindow>();
    EXPECT_EQ(part<QLineEdit>(*window, "directoryEdit")->text(), "/srv/视频/讲座");
    EXPECT_EQ(part<QComboBox>(*window, "cookieCombo")->currentData().toString(), "firefox");
    window.reset();
    current.sync();
    EXPECT_EQ(current.value("output_dir").toString(), "/srv/视频/讲座");
    EXPECT_EQ(current.value("cookie_source").toString(), "firefox");

    // Once: what the user changes afterwards is not overwritten by the old store, which stays for older
    // versions.
    current.setValue("output_dir", "/srv/新目录");
    current.sync();
    old.setValue("output_dir", "/srv/旧目录");
    old.sync();
    carry_over_old_settings(current);
    EXPECT_EQ(current.value("output_dir").toString(), "/srv/新目录");
    EXPECT_EQ(old.value("cookie_source").toString(), "firefox");
}

TEST_F(UserSettingsTest, WithoutOldSettingsNothingIsWritten) {
    carry_over_old_settings(current);
    EXPECT_TRUE(current.allKeys().isEmpty());
}

}  // namespace
}  // namespace clipwell::desktop
