#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QUrl>

#include "apps/desktop/application.h"
#include "apps/desktop/flat_icons.h"
#include "clipwell/foundation/version.h"
#include "desktop_test_support.h"
#include "test_support.h"

namespace clipwell::desktop {
namespace {

// The self-check loads the voice-activity model; without network it must find it in the model directory.
QString model_dir_with_vad(const QTemporaryDir& dir) {
    std::filesystem::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                               std::filesystem::path(dir.path().toStdString()) / "ggml-silero-v6.2.0.bin");
    return dir.path();
}

TEST(Application, SmokeTestShowsTheWindowAndQuitsByItself) {
    QTemporaryDir home, models;
    QProcess program;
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

// --help and --version answer before Qt starts: the program, run without any display, prints and ends with 0.
TEST(Application, HelpAndVersionNeedNoDisplay) {
    struct Case {
        QStringList arguments;
        std::string starts;
    };
    for (const Case& c :
         {Case{{"--help"}, "用法：clipwell [-h] [--version]"}, Case{{"-h", "--version"}, "用法：clipwell"},
          Case{{"--version"}, "clipwell " + clipwell::program_version() + "\n"}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(display);
        program.setProcessEnvironment(environment);
        program.start(CLIPWELL_APP_PATH, c.arguments);
        ASSERT_TRUE(program.waitForFinished(clipwell::testing::WAIT_MS));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().toStdString().starts_with(c.starts));
    }
    EXPECT_FALSE(answer_without_window({"clipwell", "--smoke-test", "讲座.mp4"}));
}

TEST(Application, FailedSelfCheckStopsBeforeTheApplicationExists) {
    bool checked = false;
    ::testing::internal::CaptureStderr();
    const int status = clipwell::desktop::main({"clipwell", "--smoke-test"}, [&] {
        checked = true;
        throw clipwell::ClipwellError("转写运行库启动自检失败。");
    });
    const std::string printed = ::testing::internal::GetCapturedStderr();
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
    EXPECT_THROW(speech_runtime_self_check(), clipwell::ClipwellError);
}

TEST(Application, CreatedApplicationCarriesNamesStyleAndSheet) {
    EXPECT_EQ(QApplication::applicationName(), "Clipwell_v1.0.2");
    EXPECT_EQ(QApplication::organizationName(), "Clipwell");
    // The desktop entry's name, by which a Wayland session finds the menu entry and icon of the window.
    EXPECT_EQ(QGuiApplication::desktopFileName(), "io.github.clipwell.Clipwell");
    // The icon built in from its drawing, at each size the package installs.
    const QIcon icon = QApplication::windowIcon();
    for (const int size : {48, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        EXPECT_GT(icon.pixmap(size).toImage().pixelColor(size / 2, size / 2).alpha(), 0);
    }
    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.startsWith("QWidget {"));
    EXPECT_TRUE(sheet.contains("QProgressBar::chunk {\n    border-radius: 6px;\n    background: #20b8a6;"));
    // The sheet wraps the base style in a proxy; without it the base style is the icon set's proxy of Fusion.
    qApp->setStyleSheet("");
    const auto* icons = dynamic_cast<const FlatIconStyle*>(QApplication::style());
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(icons->baseStyle()->name().toLower(), "fusion");
    qApp->setStyleSheet(sheet);
}

// The file manager's "打开方式" starts the program with the chosen file, as a path or a file:// address.
TEST(Application, FileToOpenIsTheFirstExistingFileAfterTheProgramName) {
    QTemporaryDir dir;
    const QString video = dir.filePath("讲座 第一集.mp4");
    QFile(video).open(QIODevice::WriteOnly);
    struct Case {
        const char* what;
        QStringList arguments;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"nothing", {"clipwell"}, std::nullopt},
        {"a path", {"clipwell", video}, video},
        {"a file address", {"clipwell", QUrl::fromLocalFile(video).toString()}, video},
        {"after a missing file", {"clipwell", dir.filePath("missing.mp4"), video}, video},
        {"a folder", {"clipwell", dir.path()}, std::nullopt},
        {"an option", {"clipwell", "--smoke-test"}, std::nullopt},
        {"only the program itself", {video}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(file_to_open(test.arguments), test.expected);
    }
}

}  // namespace
}  // namespace clipwell::desktop
