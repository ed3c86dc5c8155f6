#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/model_settings_dialog.h"
#include "chat_stand_in.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/platform/files.h"
#include "desktop_test_support.h"
#include "test_support.h"

namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::platform::is_owner_only;
using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::wait_until;
using namespace clipwell::testing;
using Clock = std::chrono::steady_clock;

const std::string KEY = TEST_API_KEY;
constexpr const char* WORKSPACE_REFUSED =
    "工作空间 ID 只能由英文字母、数字和连字符（-）组成，不用时请留空。请检查是否多复制了网址的其他部分。";

// Every text the dialog shows or tells assistive technology, the key field's masked text included.
QString shown_texts(const QWidget& dialog) {
    QStringList texts{dialog.windowTitle()};
    for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
            texts << edit->displayText() << edit->placeholderText();
    }
    return texts.join('\n');
}

// The files below `root` whose bytes hold `needle`.
std::set<fs::path> files_holding(const fs::path& root, const std::string& needle) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() &&
            clipwell::read_text_file(entry.path()).find(needle) != std::string::npos) {
            found.insert(entry.path());
        }
    }
    return found;
}

// Where Tab moves the focus from `widget`.
QWidget* next_on_tab(QWidget* widget) {
    QWidget* next = widget->nextInFocusChain();
    while (next != widget &&
           !((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled())) {
        next = next->nextInFocusChain();
    }
    return next;
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Every test has a home of its own, so the per-user settings file is the test's.
class ModelSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        ASSERT_TRUE(model_settings_path().string().starts_with(home.path().string()));
    }

    static std::unique_ptr<ModelSettingsDialog> dialog_with(const ModelSettings& settings) {
        auto dialog = std::make_unique<ModelSettingsDialog>(settings);
        dialog->show();
        return dialog;
    }

    TempDir home;
    ScopedEnv environment;
};

TEST_F(ModelSettingsTest, KeyIsMaskedUntilShownAndHiddenAgain) {
    const auto dialog = dialog_with({.api_key = KEY});
    EXPECT_EQ(dialog->windowTitle(), "文章模型设置");
    EXPECT_EQ(dialog->model_edit->text().toStdString(), clipwell::Config{}.article_model);
    EXPECT_EQ(dialog->key_edit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(shown_texts(*dialog).contains(QString::fromStdString(KEY)));

    click(dialog->show_key_button);
    EXPECT_EQ(dialog->key_edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog->key_edit->displayText().toStdString(), KEY);
    EXPECT_EQ(dialog->show_key_button->text(), "隐藏(&V)");
    click(dialog->show_key_button);
    EXPECT_EQ(dialog->key_edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->show_key_button->text(), "显示(&V)");
    EXPECT_FALSE(shown_texts(*dialog).contains(QString::fromStdString(KEY)));

    // Reachable from the keyboard in the order shown, each field from its label's mnemonic.
    QWidget* expected[] = {dialog->key_edit,       dialog->show_key_button, dialog->model_edit,
                           dialog->workspace_edit, dialog->test_button,     dialog->save_button,
                           dialog->cancel_button};
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        EXPECT_EQ(next_on_tab(expected[i - 1]), expected[i]) << i;
    }
    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy()) labels << label->text();
    }
    EXPECT_EQ(labels, QStringList({"API Key(&K)", "模型(&M)", "工作空间 ID(&W)"}));
    EXPECT_EQ(dialog->test_button->text(), "测试连接(&T)");
    EXPECT_EQ(dialog->save_button->text(), "保存(&S)");
    EXPECT_EQ(dialog->cancel_button->text(), "取消");
}

TEST_F(ModelSettingsTest, SavedKeyLivesOnlyInTheOwnerOnlyFileAndLoadsBack) {
    // A gateway that echoes the key in its refusal: the dialog still shows none of it.
    ChatStandIn service({HttpResponse::text(401, "Authorization: Bearer " + KEY)});
    ScopedServiceAddress at(loopback_origin(service.server().port()));
    MainWindow window;
    window.show();
    ModelSettingsDialog dialog(load_model_settings(), &window);
    dialog.show();
    QTest::keyClicks(dialog.key_edit, QString::fromStdString(" " + KEY + " "));
    dialog.model_edit->clear();
    QTest::keyClicks(dialog.model_edit, "qwen-max");

    click(dialog.test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog.probe_running(); }));
    EXPECT_TRUE(dialog.result_label->text().startsWith("API Key 被拒绝（HTTP 401）"))
        << dialog.result_label->text();
    EXPECT_EQ(service.requests().at(0).header("authorization"), "Bearer " + KEY);
    EXPECT_FALSE(shown_texts(dialog).contains(QString::fromStdString(KEY)));

    click(dialog.save_button);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const fs::path path = model_settings_path();
    EXPECT_TRUE(is_owner_only(path));
    EXPECT_TRUE(is_owner_only(path.parent_path()));
    const ModelSettings expected{.api_key = KEY, .model = "qwen-max", .workspace_id = ""};
    EXPECT_EQ(load_model_settings(), expected);

    // The window keeps its own settings as before; none of them, and no other file, holds the key.
    EXPECT_TRUE(window.close());
    QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
    stored.sync();
    EXPECT_FALSE(stored.fileName().isEmpty());
    const fs::path settings_root =
        clipwell::path_from_utf8(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString());
    ASSERT_TRUE(fs::exists(clipwell::path_from_utf8(stored.fileName().toStdString())));
    EXPECT_EQ(files_holding(home.path(), KEY), std::set<fs::path>{path});
    EXPECT_EQ(files_holding(settings_root, KEY), std::set<fs::path>{});
}

TEST_F(ModelSettingsTest, FileReadableByOthersIsMadeOwnerOnlyWhenLoaded) {
    const fs::path path = model_settings_path();
    fs::create_directories(path.parent_path());
    clipwell::write_text_file(path, R"({"api_key": ")" + KEY + R"(", "workspace_id": "ws-1"})");
    ASSERT_FALSE(is_owner_only(path));
    const ModelSettings expected{.api_key = KEY, .workspace_id = "ws-1"};
    EXPECT_EQ(load_model_settings(), expected);
    EXPECT_TRUE(is_owner_only(path));
}

TEST_F(ModelSettingsTest, NoFileGivesTheDefaultsAndTheConfigurationCarriesTheSettings) {
    EXPECT_EQ(load_model_settings(), ModelSettings{});
    const clipwell::Config config =
        article_config({.api_key = KEY, .model = "qwen-max", .workspace_id = "ws-1"});
    EXPECT_EQ(config.api_key, KEY);
    EXPECT_EQ(config.article_model, "qwen-max");
    EXPECT_EQ(config.workspace_id, "ws-1");
    EXPECT_EQ(config.whisper_device, clipwell::download_service::GUI_TRANSCRIPTION_CONFIG.whisper_device);
    EXPECT_EQ(config.whisper_compute_type,
              clipwell::download_service::GUI_TRANSCRIPTION_CONFIG.whisper_compute_type);
}

TEST_F(ModelSettingsTest, InvalidFilesAreRefusedInChineseWithoutQuotingThem) {
    const fs::path path = model_settings_path();
    fs::create_directories(path.parent_path());
    const std::string secret = "sk-secret-4711";
    struct Case {
        const char* name;
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"cut short", R"({"api_key": ")" + secret, "内容不是有效的 JSON 对象。"},
        {"no object", R"([")" + secret + R"("])", "内容不是有效的 JSON 对象。"},
        {"key not text", R"({"api_key": 4711})", "字段 api_key 不是文本。"},
        {"key with a line break", R"({"api_key": ")" + secret + R"(\r\nX-Other: 1"})",
         "API Key 只能由英文字母、数字和符号组成，不能含有空格、换行或中文。请重新复制密钥。"},
        {"workspace that is an address",
         R"({"api_key": ")" + secret + R"(", "workspace_id": "evil.example/x?"})", WORKSPACE_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipwell::save_private_file(path, c.content);
        try {
            load_model_settings();
            ADD_FAILURE() << "loaded";
        } catch (const clipwell::ClipwellError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "文章模型设置文件 " + clipwell::path_to_utf8(path) + " 无法使用：" + c.reason +
                          "请在「文章模型设置」中重新填写并保存（会替换这个文件），或删除这个文件。");
            std::string chain;
            clipwell::walk_error_chain(std::current_exception(),
                                       [&](const std::exception& link) { chain += link.what(); });
            EXPECT_EQ(chain.find(secret), std::string::npos);
        }
    }

    // The window's way in warns, opens on the defaults, and saving replaces the broken file.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ModelSettingsDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            EXPECT_EQ(dialog->settings(), ModelSettings{});
            dialog->key_edit->setText(QString::fromStdString(KEY));
            click(dialog->save_button);
        }
    });
    fill.start(20);
    EXPECT_TRUE(edit_model_settings(nullptr));
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts[0].startsWith("文章模型设置文件 ")) << answerer.texts[0];
    EXPECT_EQ(load_model_settings(), ModelSettings{.api_key = KEY});
}

TEST_F(ModelSettingsTest, TestAnswersFromTheFieldsAndAsksNothingItNeedNot) {
    struct Case {
        const char* name;
        ModelSettings settings;
        QString answer;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"no key", {}, "请先填写 API Key，再测试连接。", 0},
        {"workspace that is an address",
         {.api_key = KEY, .workspace_id = "evil.example/x"},
         WORKSPACE_REFUSED,
         0},
        {"working service",
         {.api_key = KEY, .model = "qwen-max"},
         "连接成功：服务接受了这个 API Key，模型 qwen-max 可以使用。",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatStandIn service({chat_answer("{\"ok\":true}")});
        ScopedServiceAddress at(loopback_origin(service.server().port()));
        const auto dialog = dialog_with(c.settings);
        click(dialog->test_button);
        ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));
        EXPECT_EQ(dialog->result_label->text(), c.answer);
        EXPECT_EQ(dialog->result_label->property("outcome").toString(), c.requests ? "works" : "failed");
        EXPECT_EQ(service.requests().size(), c.requests);
    }
}

TEST_F(ModelSettingsTest, RunningTestIsCancelledByItsButtonOrByClosingTheDialog) {
    SilentChatService service;
    ScopedServiceAddress at(service.origin());
    auto dialog = dialog_with({.api_key = KEY});

    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return service.requests() == 1; }));
    EXPECT_TRUE(dialog->probe_running());
    EXPECT_EQ(dialog->test_button->text(), "取消测试(&T)");
    EXPECT_EQ(dialog->result_label->text(), "正在测试连接…");
    auto start = Clock::now();
    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(dialog->result_label->text(), "已取消连接测试。");
    EXPECT_EQ(dialog->test_button->text(), "测试连接(&T)");

    // "取消" (or Esc, or the window's close button) while testing.
    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return service.requests() == 2; }));
    start = Clock::now();
    click(dialog->cancel_button);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    // The dialog destroyed in the middle of a test.
    dialog->show();
    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return service.requests() == 3; }));
    start = Clock::now();
    dialog.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    QTest::qWait(100);  // a result posted to the gone dialog must go nowhere
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

TEST_F(ModelSettingsTest, AServiceAnswerIsShownAsTheCharactersItHolds) {
    const std::string page = "<html><b>网关错误</b><img src=\"/dev/zero\"></html>";
    ChatStandIn service({HttpResponse::text(400, page, "text/html; charset=utf-8")});
    ScopedServiceAddress at(loopback_origin(service.server().port()));
    const auto dialog = dialog_with({.api_key = KEY});

    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));

    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(dialog->result_label->text().contains(QString::fromStdString(page)))
        << dialog->result_label->text();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().contains("<b>")) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_FALSE(dialog->grab().isNull()) << "the dialog draws the answer";
}

}  // namespace
}  // namespace clipwell::desktop
