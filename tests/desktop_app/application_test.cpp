/*
 * Checks how the desktop program starts. The smoke test runs the built program as a child process
 * with its own environment, while the other tests call into desktop_app within the test process,
 * where a QApplication already exists. The self-check runs with the model present, with it absent,
 * and replaced by a function that throws.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>

#include "desktop_app/application.h"
#include "desktop_test_support.h"
#include "test_support.h"

namespace desktop_app {
namespace {

// The self-check loads the voice-activity model; without network it must find it in the model directory.
QString model_dir_with_vad(const QTemporaryDir& dir) {
    // The copy gets a different name from the test data. copy_file throws if the target exists, so
    // each caller passes a fresh directory.
    std::filesystem::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                               std::filesystem::path(dir.path().toStdString()) / "ggml-silero-v6.2.0.bin");
    return dir.path();
}

TEST(Application, SmokeTestShowsTheWindowAndQuitsByItself) {
    // Declared before the process, so they are destroyed after it and the child never outlives its
    // directories.
    QTemporaryDir home, models;
    QProcess program;
    // Starting from the system environment keeps what the child needs to run, such as library
    // paths; only the entries below differ.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CLIPWELL_WHISPER_MODEL_DIR", model_dir_with_vad(models));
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
    // Qt allows one QApplication per process and the tests already hold it, so main must return on
    // the failed check before creating another.
    const int status = desktop_app::main({"clipwell", "--smoke-test"}, [&] {
        checked = true;
        throw reelnote::ReelnoteError("转写运行库启动自检失败。");
    });
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(checked);
    EXPECT_NE(status, 0);
    EXPECT_EQ(printed, "转写运行库启动自检失败。\n");
}

TEST(Application, DefaultSelfCheckLoadsTheVoiceActivityModel) {
    QTemporaryDir models;
    clipwell::testing::ScopedEnv env;
    env.set("CLIPWELL_WHISPER_MODEL_DIR", model_dir_with_vad(models).toStdString());
    EXPECT_NO_THROW(speech_runtime_self_check());

    // A model directory without the model and a hosting address that answers nothing: the start fails.
    QTemporaryDir empty;
    env.set("CLIPWELL_WHISPER_MODEL_DIR", empty.path().toStdString());
    env.set("CLIPWELL_WHISPER_VAD_BASE_URL", "http://127.0.0.1:9/");
    EXPECT_THROW(speech_runtime_self_check(), reelnote::ReelnoteError);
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
    // The application object is shared by the tests in this process, so the sheet is put back.
    qApp->setStyleSheet(sheet);
}

}  // namespace
}  // namespace desktop_app
