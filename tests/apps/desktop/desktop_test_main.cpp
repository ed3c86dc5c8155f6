#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include "apps/desktop/application.h"

// The widget tests run without a display and keep every setting they write in a private directory.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir private_settings;
    if (!private_settings.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", private_settings.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, private_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, private_settings.path());

    ::testing::InitGoogleTest(&argc, argv);
    const auto application = clipwell::desktop::create_application(argc, argv);
    return RUN_ALL_TESTS();
}
