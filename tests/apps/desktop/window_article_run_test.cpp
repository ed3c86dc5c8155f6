/*
 * Runs the main window from a pasted address to a finished article, and checks what the user sees,
 * what is on disk and how often the chat model was asked. The models and the sample video are made
 * once for the suite, while each test gets its own folders, environment, loopback servers and
 * window. start() fills in the form and presses the button, and wait_finished() runs the event
 * loop until the window is no longer busy. One test carries a single article through a rerun and a
 * new screenshot, so its later steps depend on the earlier ones; the other cancels while the
 * model's reply is held back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/platform/files.h"
#include "clipwell/transcription/model_files.h"
#include "desktop_test_support.h"
#include "media_fixtures.h"
#include "planning_chat_model.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The article made from the window as a user makes it: the real service, yt-dlp against a loopback site, the
// real speech engine on a synthetic model, and a loopback chat model that plans the article.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::HttpServer;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::wait_until;
using Clock = std::chrono::steady_clock;

// Three minutes for a whole run, since downloading, transcribing and writing all happen for real.
constexpr int RUN_TIMEOUT_MS = 180000;
// Given to the loopback chat model as the title it plans, then expected back as the folder name
// and as the preview's title.
const std::string ARTICLE_TITLE = "一次关于练习的分享";
// A made-up value, distinctive enough to be searched for in the log and in the files of a run.
const std::string API_KEY = "sk-window-7c1e9d2b40";

QString qt_path(const fs::path& path) {
    return QString::fromStdString(clipwell::path_to_utf8(path));
}

// The image names the preview's document shows, in order.
QStringList shown_images(const ArticlePreview& preview) {
    QStringList names;
    const QTextDocument* document = preview.body_view->document();
    // A text document has no list of its images. Each sits in a text fragment with an image
    // format, so blocks and their fragments are walked in reading order, and the names come back
    // as the article writes them, such as "images/01.png".
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isImageFormat()) names << format.toImageFormat().name();
        }
    }
    return names;
}

// Every file under `root` whose bytes hold `needle`, except `allowed`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle,
                                    const fs::path& allowed) {
    std::vector<fs::path> found;
    std::error_code error;
    // Uses the error-code forms, so a folder that cannot be read does not throw: the iterator
    // becomes the end and the walk stops with what was found so far. A missing root gives an empty
    // list.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // The exception is matched by path and not by file identity, so `allowed` must be spelled
        // the way the walk from `root` spells it.
        if (error || !it->is_regular_file() || it->path() == allowed) continue;
        if (clipwell::testing::read_file(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

class WindowArticleRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder is made when the suite starts and removed in
        // TearDownTestSuite, not at static initialization and program exit.
        shared_ = new TempDir();
        const fs::path models = shared_->path() / "models";
        fs::create_directories(models);
        // Random weights: the sample's speech comes out as a few words, which gives the model anchors to
        // pick.
        clipwell::testing::write_synthetic_whisper_model(models / "ggml-large-v3-turbo-q8_0.bin", 1);
        fs::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                      models / clipwell::VAD_MODEL_FILE_NAME);
        clipwell::testing::make_speech_mp4(shared_->path() / "speech.mp4");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        fs::create_directories(home());
        fs::create_directories(work_.path() / "tmp");
        // Set before the model settings are saved and the window is built, so both work with this
        // test's home, model folder and chat server. The two base addresses are loopback ones for
        // which the test starts no server: the models must come from the prepared folder.
        env_.set("HOME", home().string())
            .set("CLIPWELL_WHISPER_MODEL_DIR", (shared_->path() / "models").string())
            .set("CLIPWELL_WHISPER_MODEL_BASE_URL", "http://127.0.0.1:9/models")
            .set("CLIPWELL_WHISPER_VAD_BASE_URL", "http://127.0.0.1:9/vad")
            .set("CLIPWELL_WHISPER_THREADS", "2")
            .set("CLIPWELL_MODEL_SERVICE_HOST", chat_.origin())
            .set("TMPDIR", (work_.path() / "tmp").string());
        save_model_settings({.api_key = API_KEY, .model = "test-model"});
        window_ = std::make_unique<MainWindow>();
        window_->show();
    }
    // Closes the window while the servers, the environment and the folders it works with still
    // exist; GoogleTest calls this before the members are destroyed.
    void TearDown() override { window_.reset(); }

    fs::path home() const { return work_.path() / "home"; }
    fs::path output() const { return work_.path() / "输出"; }
    QString log_text() const { return part<QPlainTextEdit>(*window_, "logEdit")->toPlainText(); }

    // Address pasted, folder typed, the article option on with two images, start pressed.
    void start() {
        // ASSERT macros return only from the function they stand in, so a failure here would not
        // end the test by itself. That is why callers wrap this in ASSERT_NO_FATAL_FAILURE.
        MainWindow& window = *window_;
        part<QTextEdit>(window, "sourceEdit")
            ->setPlainText(QString::fromStdString(server_.url("/speech.mp4")));
        part<QLineEdit>(window, "directoryEdit")->setText(qt_path(output()));
        part<QComboBox>(window, "cookieCombo")->setCurrentIndex(0);
        part<QCheckBox>(window, "articleCheck")->setChecked(true);
        part<ClearStepSpinBox>(window, "imagesSpin")->setValue(2);
        part<QLineEdit>(window, "tagsEdit")->setText("练习，分享");
        QTest::mouseClick(part<QPushButton>(window, "downloadButton"), Qt::LeftButton);
        // Checked right after the click, with no wait: pressing the button must make the window
        // busy at once. Otherwise wait_finished() could take a run that never started for one that
        // has ended.
        ASSERT_TRUE(window.busy()) << "the run did not start";
    }
    // docs/window-article.png is this run's window: CLIPWELL_WINDOW_ARTICLE_PNG names where to save it.
    void save_documentation_picture() {
        const QString target = qEnvironmentVariable("CLIPWELL_WINDOW_ARTICLE_PNG");
        // In a normal run the variable is unset and no picture is made.
        if (target.isEmpty()) return;
        window_->resize(900, 1000);
        QTest::qWait(300);  // the preview fits its pictures once a resize settles
        ASSERT_TRUE(window_->grab().save(target));
    }
    bool wait_finished(int timeout_ms = RUN_TIMEOUT_MS) {
        // False means that the time ran out with the window still busy.
        return wait_until([this] { return !window_->busy(); }, timeout_ms);
    }

    static TempDir* shared_;  // models, speech.mp4
    TempDir work_;
    ScopedEnv env_;
    clipwell::testing::PlanningChatModel chat_{ARTICLE_TITLE};
    // Serves the shared folder, so "/speech.mp4" is the video made in SetUpTestSuite.
    HttpServer server_{clipwell::testing::static_files(shared_->path())};
    std::unique_ptr<MainWindow> window_;
};

TempDir* WindowArticleRunTest::shared_ = nullptr;

TEST_F(WindowArticleRunTest, TheArticleIsWrittenShownKeptOnARerunAndOneImageTakenAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "下载、提取文字并生成文章");
    ASSERT_TRUE(wait_finished()) << log_text();

    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "文章已生成") << log_text();
    EXPECT_TRUE(log_text().endsWith("[done] 视频、音频、文字稿和图文文章处理完成")) << log_text();
    for (const char* line : {"[polish] 使用 test-model 整理文章", "[images] 从视频时间轴截取配图",
                             "[assemble] 写入 front matter 并生成 article.md"}) {
        EXPECT_TRUE(log_text().contains(line)) << line << "\n" << log_text();
    }
    const fs::path work_dir = opened_folder(*window_);
    EXPECT_EQ(clipwell::path_to_utf8(work_dir.filename()), ARTICLE_TITLE) << "retitled";
    // This path is kept for the rest of the test, so the rerun and the new screenshot must both
    // write into the same folder.
    const fs::path article = work_dir / "article.md";
    ASSERT_TRUE(fs::is_regular_file(article));
    const std::string markdown = clipwell::testing::read_file(article);
    // The tags were typed as one text with a full-width comma between them, and must arrive as two
    // list entries.
    EXPECT_NE(markdown.find("- 练习\n- 分享\n"), std::string::npos) << markdown;

    // The reference is used again after the later runs, so the preview must remain the same
    // widget, filled anew each time.
    const ArticlePreview& preview = *part<ArticlePreview>(*window_, "articlePreview");
    EXPECT_EQ(part<QTabWidget>(*window_, "resultTabs")->currentWidget(),
              part<ArticlePreview>(*window_, "articlePreview"));
    EXPECT_EQ(preview.title_label->text().toStdString(), ARTICLE_TITLE);
    EXPECT_EQ(shown_images(preview), QStringList({"images/01.png", "images/02.png"}));
    EXPECT_FALSE(preview.body_view->toPlainText().contains("<!--"));
    EXPECT_TRUE(preview.open_article_button->isEnabled());
    EXPECT_EQ(chat_.requests(), 1);
    save_documentation_picture();

    // The key lives in the owner-only settings file only: not in the log, not in any file of the run.
    const fs::path settings_file = model_settings_path();
    EXPECT_TRUE(clipwell::platform::is_owner_only(settings_file));
    EXPECT_FALSE(log_text().contains(QString::fromStdString(API_KEY)));
    // The walk covers the home, the temporary folder and the output, as all three lie under this
    // test's folder.
    EXPECT_TRUE(files_holding(work_.path(), API_KEY, settings_file).empty());

    // Started again, with another category and tags: the draft fits the transcript, so the model is not asked
    // again and the images are kept.
    const auto image_time = fs::last_write_time(article.parent_path() / "images/01.png");
    part<QLineEdit>(*window_, "categoryEdit")->setText("读书笔记");
    part<QLineEdit>(*window_, "tagsEdit")->setText("复盘");
    QTest::mouseClick(part<QPushButton>(*window_, "downloadButton"), Qt::LeftButton);
    ASSERT_TRUE(wait_finished()) << log_text();
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "文章已生成") << log_text();
    // Still the one request of the first run.
    EXPECT_EQ(chat_.requests(), 1) << log_text();
    EXPECT_TRUE(log_text().contains("[polish] 复用已有文章草稿：")) << log_text();
    EXPECT_EQ(fs::last_write_time(article.parent_path() / "images/01.png"), image_time);
    // Reads the article from disk on each call, because it is used after the rerun and again after
    // the new screenshot. The old tag must be gone, which shows that the new tags replace the old
    // ones and are not added to them.
    const auto keeps_the_second_choice = [&] {
        const std::string text = clipwell::testing::read_file(article);
        EXPECT_NE(text.find("读书笔记"), std::string::npos) << text;
        EXPECT_NE(text.find("- 复盘\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("- 练习\n"), std::string::npos) << text;
    };
    keeps_the_second_choice();

    // "重新截图" on the second image: only that one is taken again, and the preview shows the article anew.
    const auto second_time = fs::last_write_time(article.parent_path() / "images/02.png");
    // Sends the preview's own signal instead of clicking in the text. The number counts from one,
    // so 2 means images/02.png.
    emit part<ArticlePreview>(*window_, "articlePreview")->regenerate_image_requested(2);
    ASSERT_TRUE(window_->busy());
    ASSERT_TRUE(wait_finished()) << log_text();
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "配图已更新") << log_text();
    EXPECT_TRUE(log_text().contains("[images] 重新截取第 2 张图片")) << log_text();
    // Strictly later, so an image left as it was fails here, while the first image must keep
    // exactly its old time.
    EXPECT_GT(fs::last_write_time(article.parent_path() / "images/02.png"), second_time);
    EXPECT_EQ(fs::last_write_time(article.parent_path() / "images/01.png"), image_time);
    // The article is written anew around the new picture with the category and tags it has now.
    keeps_the_second_choice();
    EXPECT_EQ(shown_images(preview), QStringList({"images/01.png", "images/02.png"}));
    EXPECT_EQ(chat_.requests(), 1);
}

TEST_F(WindowArticleRunTest, CancelWhileTheModelThinksEndsWithinASecondAndKeepsTheTranscript) {
    // Set before the start, so the request cannot be answered before the test presses cancel.
    chat_.hold(true);
    ASSERT_NO_FATAL_FAILURE(start());
    // Gets the full run timeout, because the download and the transcription come before the first
    // request to the model.
    ASSERT_TRUE(wait_until([&] { return chat_.requests() > 0; }, RUN_TIMEOUT_MS)) << log_text();
    ASSERT_TRUE(wait_until([&] {
        return part<QLabel>(*window_, "currentDetail")->text().contains("正在等待文章模型回复");
    })) << part<QLabel>(*window_, "currentDetail")->text();
    EXPECT_TRUE(part<QLabel>(*window_, "currentDetail")->text().startsWith("整理文章结构（第 1/5 次尝试）"))
        << part<QLabel>(*window_, "currentDetail")->text();

    const auto pressed = Clock::now();
    QTest::mouseClick(part<QPushButton>(*window_, "cancelButton"), Qt::LeftButton);
    // The wait allows five seconds, but the next check allows only one. A cancel that takes two
    // seconds fails that check alone and the rest is still examined; one that hangs ends the test
    // here.
    ASSERT_TRUE(wait_finished(5000));
    EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(1));
    // Released only after the time was measured, so the model's answer cannot be what ended the
    // run.
    chat_.release();
    EXPECT_EQ(part<QLabel>(*window_, "statusLine")->text(), "已取消") << log_text();
    EXPECT_FALSE(part<ArticlePreview>(*window_, "articlePreview")->copy_markdown_button->isEnabled())
        << "no article is shown";
    bool transcript_kept = false;
    // The folder's name is not fixed for a cancelled run, so every entry is looked at. One
    // transcript is enough, but no entry may hold a draft.
    for (const auto& entry : fs::directory_iterator(output())) {
        transcript_kept = transcript_kept || fs::is_regular_file(entry.path() / "transcript.txt");
        EXPECT_FALSE(fs::exists(entry.path() / "article.draft.json"));
    }
    EXPECT_TRUE(transcript_kept);
}

}  // namespace
}  // namespace clipwell::desktop
