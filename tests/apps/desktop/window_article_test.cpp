/*
 * Drives a real window whose download service is a lambda that stores each request and reports
 * success at once, so the tests can compare exactly what a start hands over. The fixture empties
 * the stored settings and points HOME at a temporary directory before it builds the window. A
 * start without a key raises a question in the middle of the click, so a helper with a timer has
 * to be in place beforehand to answer it. Requests pile up in one vector, which a test either
 * clears between rounds or indexes by run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/model_settings_dialog.h"
#include "desktop_test_support.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The article option of the window with a scripted service: what a request carries, and that nothing starts
// without the model's key.
namespace clipwell::desktop {
namespace {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

// What the user does with the question about the missing key and with the dialog it offers.
enum class KeyAnswer { close, open_and_cancel, open_and_save };

// Answers the question and then the dialog as `answer` says, and remembers what showed.
class KeyQuestionAnswerer {
  public:
    // Polls every 20 ms instead of answering once, because the question and the dialog appear one
    // after the other. The timer keeps firing in the event loop of a modal box while the click
    // that opened it has not returned.
    explicit KeyQuestionAnswerer(KeyAnswer answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] { answer_one(answer); });
        timer_.start(20);
    }
    QStringList box_titles;
    bool dialog_shown = false;

  private:
    void answer_one(KeyAnswer answer) {
        // At most one widget is answered per tick. The method returns right after a click or a
        // reject, because that may close windows that are still in this list.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                box_titles << box->windowTitle();
                for (QAbstractButton* button : box->buttons()) {
                    const bool fill = button->text() == "填写 API Key";
                    // The comparison picks one side: with `close` the first button that is not "填写
                    // API Key" is clicked, with either open answer the one that is.
                    if (fill == (answer != KeyAnswer::close)) return button->click();
                }
            }
            if (auto* dialog = qobject_cast<ModelSettingsDialog*>(widget)) {
                dialog_shown = true;
                if (answer == KeyAnswer::open_and_save) {
                    dialog->key_edit->setText("sk-entered-in-the-dialog");
                    return dialog->save_button->click();
                }
                return dialog->reject();
            }
        }
    }
    QTimer timer_;
};

class WindowArticleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing has to come before the window is built, because a new window takes its option
        // and fields from these settings.
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        environment_.set("HOME", home_.path().string());
        window_ =
            std::make_unique<MainWindow>([this](const DownloadRequest& request, const DownloadCallbacks&) {
                requests_.push_back(request);
                return DownloadResult{.output_dir = "/tmp/clipwell-out", .completed = 1};
            });
        window_->show();
        part<QLineEdit>(*window_, "directoryEdit")
            ->setText(QString::fromStdString((home_.path() / "out").string()));
        part<QTextEdit>(*window_, "sourceEdit")->setPlainText("https://www.bilibili.com/video/BV1xx411c7mD");
    }

    // Presses start and waits until the run, if one started, has ended.
    void press_start() {
        QTest::mouseClick(part<QPushButton>(*window_, "downloadButton"), Qt::LeftButton);
        // A failed ASSERT leaves only this helper, so the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(clipwell::testing::wait_until([this] { return !window_->busy(); }));
    }

    TempDir home_;
    ScopedEnv environment_;
    std::vector<DownloadRequest> requests_;
    // Declared last and so destroyed first, while the vector that its service lambda writes to
    // still exists.
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowArticleTest, WithoutAKeyTheDialogIsOfferedAndNothingStartsUntilOneIsSaved) {
    struct Case {
        KeyAnswer answer;
        bool dialog;
        bool starts;
    };
    // The saving case must stay last: the key it stores would remain for later rounds, and the
    // question would no longer show.
    for (const Case& each :
         {Case{KeyAnswer::close, false, false}, Case{KeyAnswer::open_and_cancel, true, false},
          Case{KeyAnswer::open_and_save, true, true}}) {
        SCOPED_TRACE(static_cast<int>(each.answer));
        requests_.clear();
        part<QCheckBox>(*window_, "articleCheck")->setChecked(true);
        // Has to exist before the start is pressed, since the box opens during that click.
        KeyQuestionAnswerer answerer(each.answer);
        ASSERT_NO_FATAL_FAILURE(press_start());
        // value(0) gives an empty string when no box showed, so that case fails the comparison
        // instead of reading past the end.
        EXPECT_EQ(answerer.box_titles.value(0), "缺少文章模型 API Key");
        EXPECT_EQ(answerer.dialog_shown, each.dialog);
        ASSERT_EQ(requests_.size(), each.starts ? 1u : 0u);
        if (each.starts) {
            ASSERT_TRUE(requests_[0].article.has_value());
            EXPECT_EQ(requests_[0].article->config.api_key, "sk-entered-in-the-dialog");
            EXPECT_EQ(load_model_settings().api_key, "sk-entered-in-the-dialog");
        }
    }
}

TEST_F(WindowArticleTest, TheOptionTravelsWithSingleVideosOnly) {
    // Stored after SetUp built the window, so finding these values in the request shows that they
    // are not fixed at construction.
    save_model_settings({.api_key = "sk-stored", .model = "a-model", .workspace_id = "ws-1"});
    EXPECT_FALSE(part<ClearStepSpinBox>(*window_, "imagesSpin")->isEnabled())
        << "the fields wait for the option";
    part<QCheckBox>(*window_, "articleCheck")->setChecked(true);
    EXPECT_TRUE(part<ClearStepSpinBox>(*window_, "imagesSpin")->isEnabled());
    part<ClearStepSpinBox>(*window_, "imagesSpin")->setValue(3);
    part<QLineEdit>(*window_, "categoryEdit")->setText(" 读书笔记 ");
    // Mixes three separators with stray spaces and repeats one tag; the expected result is 写作, 习惯,
    // 练习, trimmed and in order of first appearance.
    part<QLineEdit>(*window_, "tagsEdit")->setText("写作，习惯、 写作 ,练习");
    ASSERT_NO_FATAL_FAILURE(press_start());
    ASSERT_EQ(requests_.size(), 1u);
    // Refers into the vector, so it must not be read after the next start, whose push_back may
    // move the elements.
    const auto& article = requests_[0].article;
    ASSERT_TRUE(article.has_value());
    EXPECT_EQ(article->images, 3);
    EXPECT_EQ(article->category, std::optional<std::string>("读书笔记"));
    EXPECT_EQ(article->tags, (std::optional<std::vector<std::string>>({{"写作", "习惯", "练习"}})));
    EXPECT_EQ(article->config.api_key, "sk-stored");
    EXPECT_EQ(article->config.article_model, "a-model");
    EXPECT_EQ(article->config.whisper_model,
              clipwell::download_service::GUI_TRANSCRIPTION_CONFIG.whisper_model);

    // A collection is downloaded and transcribed only: the option is out of sight and out of the request.
    QTest::mouseClick(part<QPushButton>(*window_, "collectionButton"), Qt::LeftButton);
    EXPECT_FALSE(part<QWidget>(*window_, "articleOptions")->isVisible());
    part<QTextEdit>(*window_, "sourceEdit")
        ->setPlainText("https://space.bilibili.com/12345/channel/collectiondetail?sid=678");
    ASSERT_NO_FATAL_FAILURE(press_start());
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_FALSE(requests_[1].article.has_value());

    // The option and its fields come back on the next start.
    window_.reset();
    window_ = std::make_unique<MainWindow>();
    // Still checked although the last run was a collection: hiding the option does not clear it.
    EXPECT_TRUE(part<QCheckBox>(*window_, "articleCheck")->isChecked());
    EXPECT_EQ(part<ClearStepSpinBox>(*window_, "imagesSpin")->value(), 3);
    EXPECT_EQ(part<QLineEdit>(*window_, "categoryEdit")->text(), "读书笔记");
}

}  // namespace
}  // namespace clipwell::desktop
