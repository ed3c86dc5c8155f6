/*
 * Takes the whole window through replacing an outdated extractor, with fake extractors on disk and
 * a local release host in place of the real ones. The fixture first redirects the environment,
 * then installs the old copy and publishes the new one, and builds the window last, so that it
 * starts in the prepared surroundings. In the test a repeating timer plays the user, because the
 * box and the dialog appear while the test is waiting for the run to end. The result is checked in
 * the window's texts, in the installed file and in the log that the fake extractor writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <ctime>

#include "apps/desktop/app_style.h"
#include "apps/desktop/extractor_dialog.h"
#include "apps/desktop/main_window.h"
#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/platform/calendar.h"
#include "desktop_test_support.h"
#include "release_stand_in.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The window with an extractor three months old: a failing read offers "更新下载组件" in its message box, the
// update runs in the dialog, and the next run uses the new copy.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::wait_until;
using ::testing::HasSubstr;

// A date like the old version, but ahead of it. As long as the clock stands before this date, a
// failure of this copy gives no reason for the age hint.
constexpr const char* NEW_VERSION = "2031.05.06";
// Four times the usual wait, since one wait spans the failing run, the message box, the update and
// the closing of the dialog.
constexpr int RUN_TIMEOUT_MS = 120000;

// Gives the local date that many days back in the form of a version, counting 86400 seconds a day:
// 90 days are 7776000 seconds. The text takes 10 characters and the terminator, which fit the 16
// bytes.
std::string date_days_ago(int days) {
    char text[16];
    const std::tm date =
        clipwell::platform::local_time(std::time(nullptr) - static_cast<std::time_t>(days) * 86400);
    std::strftime(text, sizeof text, "%Y.%m.%d", &date);
    return text;
}

class ExtractorUpdateWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        // CLIPWELL_YTDLP is removed so that a value set on the machine cannot take part. The data
        // folder and the extractor's log move below the temporary folder.
        env_.unset("CLIPWELL_YTDLP")
            .set("XDG_DATA_HOME", (work_ / "data").string())
            .set("FAKE_EXTRACTOR_LOG", (work_ / "extractor.log").string());
        host_.point_at(env_);
        // Asked for after XDG_DATA_HOME is set, so that the old copy lands in the temporary data
        // folder. The optional is dereferenced directly and must hold a value here.
        own_ = *clipwell::own_extractor_directory() / "yt-dlp";
        fs::create_directories(own_.parent_path());
        fs::copy_file(clipwell::testing::make_fake_extractor(work_.path(), old_version_), own_);
        // The published content is a second fake extractor, one that reports NEW_VERSION, signed
        // with the test key.
        host_.publish(clipwell::testing::signed_release(
            NEW_VERSION,
            clipwell::read_text_file(clipwell::testing::make_fake_extractor(work_.path(), NEW_VERSION)),
            clipwell::testing::pinned_test_key()));
        window_ = std::make_unique<MainWindow>();
        window_->show();
    }

    // Fills the form and starts a run without cookies. The assertion at the end leaves only this
    // function, so after a failure here the calling test still goes on to its own wait.
    void start(const std::string& address) {
        part<QTextEdit>(*window_, "sourceEdit")->setPlainText(QString::fromStdString(address));
        fs::create_directories(work_ / "out");
        part<QLineEdit>(*window_, "directoryEdit")->setText(QString::fromStdString((work_ / "out").string()));
        part<QComboBox>(*window_, "cookieCombo")
            ->setCurrentIndex(part<QComboBox>(*window_, "cookieCombo")->findText("不使用"));
        QTest::mouseClick(part<QPushButton>(*window_, "downloadButton"), Qt::LeftButton);
        ASSERT_TRUE(window_->busy()) << "the run did not start";
    }

    // The order of the members matters: `host_` is built from the path of `work_`, and `window_`,
    // declared last, is destroyed first, while the folder, the environment and the host still
    // exist.
    std::string old_version_ = date_days_ago(90);
    TempDir work_;
    ScopedEnv env_;
    clipwell::testing::ReleaseHostStandIn host_{work_.path()};
    fs::path own_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ExtractorUpdateWindow, AnOldExtractorsFailureOffersTheUpdateAndTheNextRunUsesTheNewCopy) {
    // The version may reach the tooltip some time after the window is shown, so it is waited for
    // and not read at once.
    ASSERT_TRUE(wait_until([&] {
        return part<QPushButton>(*window_, "extractorButton")
            ->toolTip()
            .contains(QString::fromStdString(old_version_));
    })) << part<QPushButton>(*window_, "extractorButton")->toolTip();

    // The user takes the offer in the message box, watches the update and closes the dialog.
    QString offered, buttons, updated, dialog_summary;
    QTimer user;
    // Each tick handles at most one window and returns, because a click can close widgets that the
    // list copied at the start of the tick still names.
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                offered = box->text();
                for (QAbstractButton* button : box->buttons()) buttons += button->text() + "|";
                // A separate loop, so that all button texts are recorded before a click closes the
                // box.
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == "更新下载组件") button->click();
                }
                return;
            }
            // Only a finished, successful update matches. After a failed one `updated` stays empty
            // and the wait below runs into its timeout.
            if (auto* dialog = qobject_cast<ExtractorDialog*>(widget);
                dialog && !dialog->busy() && dialog->result_label->text().startsWith("下载组件已更新")) {
                updated = dialog->result_label->text();
                dialog_summary = dialog->summary_label->text();
                dialog->close_button->click();
                return;
            }
        }
    });
    // Started before the run, so the box finds its user whenever it opens.
    user.start(20);
    start("https://127.0.0.1:9/fail");
    // Both conditions are needed: `updated` is set just before the dialog is closed, when the
    // window may still be busy.
    ASSERT_TRUE(wait_until([&] { return !updated.isEmpty() && !window_->busy(); }, RUN_TIMEOUT_MS))
        << part<QPlainTextEdit>(*window_, "logEdit")->toPlainText();
    user.stop();

    const QString hint = QString("下载组件版本 %1 已有 90 天未更新，可在设置中点击“更新下载组件”后重试。")
                             .arg(QString::fromStdString(old_version_));
    EXPECT_TRUE(offered.contains(hint)) << offered;
    // The "|" after the label pins its end, so a longer button text beginning with the same words
    // would not match.
    EXPECT_TRUE(buttons.contains("更新下载组件|")) << buttons;
    EXPECT_EQ(updated, QString("下载组件已更新到 %1。").arg(NEW_VERSION));
    EXPECT_TRUE(dialog_summary.contains(NEW_VERSION)) << dialog_summary;
    EXPECT_TRUE(part<QPushButton>(*window_, "extractorButton")->toolTip().contains(NEW_VERSION))
        << part<QPushButton>(*window_, "extractorButton")->toolTip();
    // Asks the installed file itself, so a window that merely shows the new number is not enough.
    EXPECT_EQ(clipwell::extractor_version(own_), NEW_VERSION);

    // The next run reads the page with the new copy; a recent extractor's failure carries no hint.
    start("https://127.0.0.1:9/fail-again");
    ASSERT_TRUE(wait_until([&] { return !window_->busy(); }, RUN_TIMEOUT_MS));
    // The fake's log line pairs its version with its first option, which proves that this run
    // called the new copy.
    EXPECT_THAT(clipwell::read_text_file(work_ / "extractor.log"),
                HasSubstr(std::string(NEW_VERSION) + " --ignore-config"));
    const QString log = part<QPlainTextEdit>(*window_, "logEdit")->toPlainText();
    // The run must still fail for the address, otherwise the missing hint below would prove
    // nothing.
    EXPECT_TRUE(log.contains("不支持这个地址")) << log;
    EXPECT_FALSE(log.contains("天未更新")) << log;
}

}  // namespace
}  // namespace clipwell::desktop
