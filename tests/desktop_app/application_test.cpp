#include <gtest/gtest.h>

#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>

#include "desktop_app/application.h"
#include "desktop_test_support.h"

namespace desktop_app {
namespace {

TEST(Application, SmokeTestShowsTheWindowAndQuitsByItself) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path());
    program.setProcessEnvironment(environment);
    program.start(CLIPWELL_APP_PATH, {"--smoke-test"});
    ASSERT_TRUE(program.waitForFinished(clipwell::testing::WAIT_MS)) << "the window did not quit by itself";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST(Application, FailedSelfCheckStopsBeforeTheApplicationExists) {
    bool checked = false;
    testing::internal::CaptureStderr();
    const int status = desktop_app::main({"clipwell", "--smoke-test"}, [&] {
        checked = true;
        throw reelnote::ReelnoteError("转写运行库启动自检失败。");
    });
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(checked);
    EXPECT_NE(status, 0);
    EXPECT_EQ(printed, "转写运行库启动自检失败。\n");
}

TEST(Application, DefaultSelfCheckPassesWithTheLinkedEngine) {
    EXPECT_NO_THROW(speech_runtime_self_check());
}

TEST(Application, CreatedApplicationCarriesNamesStyleAndSheet) {
    EXPECT_EQ(QApplication::applicationName(), "Clipwell_v1.0.2");
    EXPECT_EQ(QApplication::organizationName(), "Clipwell");
    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.startsWith("QWidget {"));
    EXPECT_TRUE(sheet.contains("QProgressBar::chunk {\n    border-radius: 6px;\n    background: #20b8a6;"));
    // The sheet wraps the base style in a proxy; without it the base style shows its name.
    qApp->setStyleSheet("");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    qApp->setStyleSheet(sheet);
}

}  // namespace
}  // namespace desktop_app
