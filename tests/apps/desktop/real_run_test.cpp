#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/transcription/model_files.h"
#include "collection_site.h"
#include "desktop_test_support.h"
#include "media_fixtures.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// Whole runs through the window as a user drives it: the real service, the real yt-dlp against loopback
// sites, and the real speech engine with a small synthetic Whisper model.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::UrlCatcher;
using clipwell::testing::wait_until;
namespace site = clipwell::collection::testing_support;

// A whole run downloads, extracts audio and transcribes; the machine may be busy.
constexpr int RUN_TIMEOUT_MS = 180000;
constexpr int COLLECTION_TIMEOUT_MS = 300000;

QString qt_path(const fs::path& path) {
    return QString::fromStdString(clipwell::path_to_utf8(path));
}

std::vector<std::string> file_names(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.push_back(clipwell::path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_stem(const fs::path& directory, const std::string& stem) {
    for (const std::string& name : file_names(directory)) {
        if (fs::path(name).stem() == stem && fs::path(name).extension() != ".part") return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

class RealRunTest : public ::testing::Test {
  protected:
    // The model files the desktop's fixed transcription settings ask for, written once for every test.
    static void SetUpTestSuite() {
        models_ = new TempDir();
        const fs::path directory = models_->path();
        // large-v3-turbo with int8 weights; token 262 (" the") wins every decoder step, so speech always
        // gives text.
        clipwell::testing::write_synthetic_whisper_model(directory / "ggml-large-v3-turbo-q8_0.bin", 1, 262);
        fs::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                      directory / clipwell::VAD_MODEL_FILE_NAME);
        media_ = new TempDir();
        clipwell::testing::make_speech_mp4(media_->path() / "speech.mp4");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
        delete models_;
        models_ = nullptr;
    }

    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        fs::create_directories(temp_root());
        env_.set("CLIPWELL_WHISPER_MODEL_DIR", models_->path().string())
            // A missing model must fail here, never fetch hundreds of megabytes from the internet.
            .set("CLIPWELL_WHISPER_MODEL_BASE_URL", "http://127.0.0.1:9/models")
            .set("CLIPWELL_WHISPER_VAD_BASE_URL", "http://127.0.0.1:9/vad")
            .set("CLIPWELL_WHISPER_THREADS", "2")
            .set("TMPDIR", temp_root().string());
        window_ = std::make_unique<MainWindow>();
        window_->show();
    }

    void TearDown() override { window_.reset(); }

    fs::path output() const { return work_.path() / "输出"; }
    fs::path temp_root() const { return work_.path() / "tmp"; }

    // What a user does: paste the address, pick the folder in the chooser, keep cookies off, press start.
    void start(const std::string& address) {
        MainWindow& window = *window_;
        QApplication::clipboard()->setText(QString::fromStdString(address));
        part<QTextEdit>(window, "sourceEdit")->clear();
        part<QTextEdit>(window, "sourceEdit")->setFocus();
        part<QTextEdit>(window, "sourceEdit")->paste();
        ASSERT_EQ(part<QTextEdit>(window, "sourceEdit")->toPlainText(), QString::fromStdString(address));

        fs::create_directories(output());
        const QString chosen = qt_path(output());
        // The chooser opens where the field points; the user goes from the work folder into the output
        // folder.
        part<QLineEdit>(window, "directoryEdit")->setText(qt_path(work_.path()));
        clipwell::testing::MessageBoxAnswerer unexpected(QMessageBox::Ok);
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                if (!unexpected.texts.isEmpty()) {
                    dialog->reject();  // the chooser complained: give up instead of asking again forever
                    return;
                }
                dialog->setDirectory(chosen);
                static_cast<QDialog*>(dialog)->accept();  // public there, protected in QFileDialog
                return;
            }
        });
        answer.start(20);
        QTest::mouseClick(part<QToolButton>(window, "browseButton"), Qt::LeftButton);
        answer.stop();
        ASSERT_TRUE(unexpected.texts.isEmpty()) << unexpected.texts.join(" | ");
        ASSERT_EQ(part<QLineEdit>(window, "directoryEdit")->text(), chosen);

        part<QComboBox>(window, "cookieCombo")
            ->setCurrentIndex(part<QComboBox>(window, "cookieCombo")->findText("不使用"));
        QTest::mouseClick(part<QPushButton>(window, "downloadButton"), Qt::LeftButton);
        ASSERT_TRUE(window.busy()) << "the run did not start";
        EXPECT_FALSE(part<QPushButton>(window, "downloadButton")->isEnabled());
        EXPECT_FALSE(part<QPushButton>(window, "openFolderButton")->isEnabled());
    }

    // Pumps the event loop until the worker thread has ended.
    bool wait_finished(int timeout_ms) {
        return wait_until([this] { return !window_->busy(); }, timeout_ms);
    }

    QString log_text() const { return part<QPlainTextEdit>(*window_, "logEdit")->toPlainText(); }
    QStringList log_lines() const { return log_text().split('\n', Qt::SkipEmptyParts); }

    // The folder the window remembered is the one "打开目录" hands to the desktop.
    void expect_open_button_opens(const fs::path& directory) {
        ASSERT_TRUE(part<QPushButton>(*window_, "openFolderButton")->isEnabled());
        UrlCatcher opened;
        QTest::mouseClick(part<QPushButton>(*window_, "openFolderButton"), Qt::LeftButton);
        EXPECT_EQ(opened.urls, QList<QUrl>({QUrl::fromLocalFile(qt_path(directory))}));
    }

    static TempDir* models_;
    static TempDir* media_;  // speech.mp4
    TempDir work_;
    ScopedEnv env_;
    std::unique_ptr<MainWindow> window_;
};

TempDir* RealRunTest::models_ = nullptr;
TempDir* RealRunTest::media_ = nullptr;

TEST_F(RealRunTest, SingleVideoEndsWithVideoAudioAndTranscript) {
    HttpServer server(clipwell::testing::static_files(media_->path()));
    ASSERT_NO_FATAL_FAILURE(start(server.url("/speech.mp4")));
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "下载并提取文字");
    ASSERT_TRUE(wait_finished(RUN_TIMEOUT_MS)) << log_text();

    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "处理完成") << log_text();
    EXPECT_EQ(log_lines().last(), "[done] 视频、音频和文字稿处理完成");
    EXPECT_EQ(part<QProgressBar>(*window_, "currentProgress")->value(), 100);
    const fs::path work_dir = opened_folder(*window_);
    ASSERT_FALSE(work_dir.empty());
    EXPECT_TRUE(work_dir.is_absolute());
    EXPECT_EQ(fs::canonical(work_dir).parent_path(), fs::canonical(output()));
    // The synthetic model's words mean nothing: only the files count.
    const std::string listing = joined(file_names(work_dir));
    EXPECT_TRUE(has_stem(work_dir, "video")) << listing;
    EXPECT_TRUE(has_stem(work_dir, "audio")) << listing;
    EXPECT_TRUE(fs::is_regular_file(work_dir / "transcript.txt")) << listing;
    EXPECT_TRUE(fs::is_regular_file(work_dir / "transcript.srt")) << listing;
    EXPECT_TRUE(log_text().contains("[transcribe] 文字稿已保存：")) << log_text();

    EXPECT_TRUE(part<QPushButton>(*window_, "downloadButton")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(*window_, "cancelButton")->isEnabled());
    expect_open_button_opens(work_dir);

    // Started again, the finished video keeps its media and its transcript, and says so.
    const auto transcript_time = fs::last_write_time(work_dir / "transcript.txt");
    QTest::mouseClick(part<QPushButton>(*window_, "downloadButton"), Qt::LeftButton);
    ASSERT_TRUE(wait_finished(RUN_TIMEOUT_MS)) << log_text();
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "处理完成") << log_text();
    EXPECT_TRUE(log_text().contains("[transcribe] 复用已有文字稿：")) << log_text();
    EXPECT_FALSE(log_text().contains("[transcribe] 文字稿已保存：")) << log_text();
    EXPECT_EQ(fs::last_write_time(work_dir / "transcript.txt"), transcript_time);
    ASSERT_TRUE(part<QPushButton>(*window_, "transcriptButton")->isEnabled());
    UrlCatcher opened;
    QTest::mouseClick(part<QPushButton>(*window_, "transcriptButton"), Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>({QUrl::fromLocalFile(qt_path(work_dir / "transcript.txt"))}));
}

// Closing with "是" while the extractor still waits for a slow site ends the window within a moment: the page
// read stops at the cancellation check like every later stage, instead of running to its end.
TEST_F(RealRunTest, ClosingDuringTheFirstReadEndsWithinAMoment) {
    std::atomic<bool> released{false};
    std::atomic<int> asked{0};
    HttpServer server([&](const HttpRequest&) {
        ++asked;
        for (int waited = 0; waited < 600 && !released; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return HttpResponse::text(404, "");
    });
    ASSERT_NO_FATAL_FAILURE(start(server.url("/slow.mp4")));
    ASSERT_TRUE(wait_until([&] { return asked > 0; }, RUN_TIMEOUT_MS)) << log_text();

    clipwell::testing::MessageBoxAnswerer yes(QMessageBox::Yes);
    const auto asked_to_close = std::chrono::steady_clock::now();
    window_->close();
    ASSERT_TRUE(wait_until([&] { return !window_->isVisible(); }, RUN_TIMEOUT_MS));
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_to_close).count();
    released = true;
    EXPECT_EQ(yes.titles, QStringList({"任务仍在进行"}));
    // The site would have held the read for a minute; a loose bound for a busy machine.
    EXPECT_LT(seconds, 10.0) << log_text();
}

TEST_F(RealRunTest, ADroppedLocalClipIsTranscribedInItsOwnTaskDirectory) {
    fs::create_directories(output());
    part<QLineEdit>(*window_, "directoryEdit")->setText(qt_path(output()));
    const fs::path clip = media_->path() / "speech.mp4";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(qt_path(clip))});
    ASSERT_TRUE(drop_on(*window_, data));
    ASSERT_TRUE(window_->busy()) << "the drop started nothing";
    ASSERT_TRUE(wait_finished(RUN_TIMEOUT_MS)) << log_text();

    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "处理完成") << log_text();
    const fs::path work_dir = opened_folder(*window_);
    ASSERT_FALSE(work_dir.empty());
    EXPECT_EQ(fs::canonical(work_dir).parent_path(), fs::canonical(output()));
    EXPECT_TRUE(clipwell::path_to_utf8(work_dir.filename()).starts_with("local-speech-")) << work_dir;
    const std::string listing = joined(file_names(work_dir));
    EXPECT_TRUE(fs::is_regular_file(work_dir / "audio.wav")) << listing;
    EXPECT_TRUE(fs::is_regular_file(work_dir / "transcript.txt")) << listing;
    EXPECT_TRUE(fs::is_regular_file(work_dir / "transcript.srt")) << listing;
    expect_open_button_opens(work_dir);
}

TEST_F(RealRunTest, CollectionWithOneFailingEpisodeEndsPartlyDone) {
    // The site's own clip is a tone, in which no speech is found; episodes here carry real speech.
    site::CollectionSite site(2, clipwell::testing::read_file(media_->path() / "speech.mp4"));
    site.set_failing(1, true);
    QTest::mouseClick(part<QPushButton>(*window_, "collectionButton"), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(start(site.seed_url()));
    ASSERT_TRUE(wait_finished(COLLECTION_TIMEOUT_MS)) << log_text();

    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "部分完成") << log_text();
    EXPECT_EQ(log_lines().last(), "[done] 成功 1，失败 1，跳过 0") << log_text();
    EXPECT_EQ(part<QProgressBar>(*window_, "overallProgress")->value(), 100);
    EXPECT_EQ(part<QLabel>(*window_, "overallDetail")->text(), "处理 2/2");
    EXPECT_TRUE(log_text().contains("[collection] 第 1 集失败：")) << log_text();

    const fs::path collection_dir = opened_folder(*window_);
    ASSERT_FALSE(collection_dir.empty());
    EXPECT_EQ(fs::canonical(collection_dir), fs::canonical(output() / site::COLLECTION_TITLE));
    const auto manifest = site::read_manifest_file(collection_dir / "collection.json");
    const auto& failed = site::entry_of(manifest, 1);
    const auto& completed = site::entry_of(manifest, 2);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(completed["status"], "completed") << completed.dump();
    const fs::path episode_dir = collection_dir / "0002-第2集";
    const std::string listing = joined(file_names(episode_dir));
    EXPECT_TRUE(has_stem(episode_dir, "video")) << listing;
    EXPECT_TRUE(has_stem(episode_dir, "audio")) << listing;
    EXPECT_TRUE(fs::is_regular_file(episode_dir / "transcript.txt")) << listing;
    EXPECT_TRUE(fs::is_regular_file(episode_dir / "transcript.srt")) << listing;
    EXPECT_EQ(completed["transcript_file"], "0002-第2集/transcript.txt");
    EXPECT_TRUE(site::run_temp_dirs(temp_root()).empty());

    expect_open_button_opens(collection_dir);
}

}  // namespace
}  // namespace clipwell::desktop
