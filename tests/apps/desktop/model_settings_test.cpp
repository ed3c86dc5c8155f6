/*
 * Drives the model settings dialog, the two settings files and the sweep of leftovers through real
 * files in a temporary home and through chat services on the loopback address. The fixture points
 * HOME at a directory of its own before a test body asks for a path, so what one test saves is not
 * there for the next. Dialog tests set up the service and its address first, click the real
 * buttons, wait until probe_running() turns false and only then read the labels. File tests load
 * and save through the production functions and then look at bytes, links and permissions on disk.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/model_settings_dialog.h"
#include "apps/desktop/settings_folder.h"
#include "apps/desktop/work_list.h"
#include "chat_stand_in.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/platform/files.h"
#include "desktop_test_support.h"
#include "program_run.h"
#include "test_support.h"

namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::platform::is_owner_only;
using clipwell::testing::eventually;
using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::ProgramRun;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::wait_until;
using namespace clipwell::testing;
using Clock = std::chrono::steady_clock;

const std::string KEY = TEST_API_KEY;
// Loading a file and testing from the dialog must refuse a bad workspace ID in the same words, so
// both tests compare with this one text.
constexpr const char* WORKSPACE_REFUSED =
    "工作空间 ID 只能由英文字母、数字和连字符（-）组成，不用时请留空。请检查是否多复制了网址的其他部分。";

// Every text the dialog shows or tells assistive technology, the key field's masked text included.
QString shown_texts(const QWidget& dialog) {
    // findChildren returns descendants only, so the dialog's own title is added by hand. Hidden
    // widgets are included, which makes a "does not contain the key" check cover texts not yet on
    // screen.
    QStringList texts{dialog.windowTitle()};
    for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
        // displayText() is what the field draws: mask characters in Password mode, the key itself
        // in Normal mode. text() would hold the key in both modes and the masking could not be
        // told apart.
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
            texts << edit->displayText() << edit->placeholderText();
    }
    return texts.join('\n');
}

// The files below `root` whose bytes hold `needle`.
std::set<fs::path> files_holding(const fs::path& root, const std::string& needle) {
    std::set<fs::path> found;
    // A missing root makes the iterator throw, so callers pass folders that exist.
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
    // The focus chain is a ring, so coming back to the start ends the search when nothing else can
    // take the focus. The policy is tested as a bit: StrongFocus contains TabFocus and passes,
    // ClickFocus alone does not.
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
    // A fatal failure here keeps the test body from running, so no test writes to a settings file
    // outside its temporary home.
    void SetUp() override {
        environment.set("HOME", home.path().string());
        ASSERT_TRUE(model_settings_path().string().starts_with(home.path().string()));
    }

    // The dialog is shown because isVisible() is false for every child of a hidden window, and
    // next_on_tab() and the visibility checks depend on it.
    static std::unique_ptr<ModelSettingsDialog> dialog_with(const ModelSettings& settings) {
        auto dialog = std::make_unique<ModelSettingsDialog>(settings);
        dialog->show();
        return dialog;
    }

    // Members are destroyed in reverse order, so the directory outlives the environment object
    // that was given its path.
    TempDir home;
    ScopedEnv environment;
};

TEST_F(ModelSettingsTest, KeyIsMaskedUntilShownAndHiddenAgain) {
    const auto dialog = dialog_with({.api_key = KEY});
    EXPECT_EQ(dialog->windowTitle(), "文章模型设置");
    // Settings that name no model open with the configuration's default in the field, not with an
    // empty one.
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
    // Seven widgets give six steps; i = 1 checks that Tab goes from the key field to the show
    // button. Hidden or disabled widgets in between are skipped and do not break the order.
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        EXPECT_EQ(next_on_tab(expected[i - 1]), expected[i]) << i;
    }
    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        // A label's mnemonic moves the focus only when the label has a buddy, so labels that
        // merely show text are left out of the list.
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
    // The spaces typed around the key must be gone both from the header the service receives and
    // from the saved file.
    QTest::keyClicks(dialog.key_edit, QString::fromStdString(" " + KEY + " "));
    // The field opens with the default model and keyClicks adds to what is there, so it is emptied
    // first.
    dialog.model_edit->clear();
    QTest::keyClicks(dialog.model_edit, "qwen-max");

    click(dialog.test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog.probe_running(); }));
    // Only the start is compared, because the rest of the label may vary; the key echoed by the
    // service is looked for separately below.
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
    // sync() writes pending settings out, so the search below reads what is really on disk.
    QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
    stored.sync();
    EXPECT_FALSE(stored.fileName().isEmpty());
    const fs::path settings_root =
        clipwell::path_from_utf8(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString());
    // Without this check a window settings file that was never written would let the search for
    // the key pass with nothing examined.
    ASSERT_TRUE(fs::exists(clipwell::path_from_utf8(stored.fileName().toStdString())));
    // The first search must find exactly the model settings file and the second nothing at all,
    // which also means that file does not lie below XDG_CONFIG_HOME as this process sees it.
    EXPECT_EQ(files_holding(home.path(), KEY), std::set<fs::path>{path});
    EXPECT_EQ(files_holding(settings_root, KEY), std::set<fs::path>{});
}

TEST_F(ModelSettingsTest, FileReadableByOthersIsMadeOwnerOnlyWhenLoaded) {
    const fs::path path = model_settings_path();
    fs::create_directories(path.parent_path());
    clipwell::write_text_file(path, R"({"api_key": ")" + KEY + R"(", "workspace_id": "ws-1"})");
    // Guards the premise: under a umask such as 077 the file would be private from the start and
    // the test would prove nothing.
    ASSERT_FALSE(is_owner_only(path));
    const ModelSettings expected{.api_key = KEY, .workspace_id = "ws-1"};
    // Loading has a side effect here: besides returning the values it takes the rights of others
    // away from the file.
    EXPECT_EQ(load_model_settings(), expected);
    EXPECT_TRUE(is_owner_only(path));
}

// The two files of the settings folder, each through its own load and save.
struct SettingsFile {
    const char* name;
    // A function instead of a stored path, since the path follows from HOME, which changes with
    // each test.
    std::function<fs::path()> path;
    std::function<void()> load;
    std::function<void()> save;
};

// The loads drop their results, as the tests using this table care only whether a step throws and
// what it leaves on disk.
std::vector<SettingsFile> settings_files() {
    return {
        {"model settings", model_settings_path, [] { load_model_settings(); },
         [] { save_model_settings({.api_key = KEY}); }},
        {"work list", work_list_path, [] { load_work_list(work_list_path()); },
         [] {
             save_work_list(
                 work_list_path(),
                 WorkList{.items = {WorkItem{.id = 1, .source = "a", .output_dir = "/o"}}, .next_id = 2});
         }},
    };
}

// symlink_status describes a link itself instead of its target, and the mask keeps the nine rwx
// bits (0777), dropping set-id and sticky bits.
fs::perms permissions(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

TEST_F(ModelSettingsTest, TheSettingsFolderAndEachFileInItAreTheOwnersWhicheverIsSavedFirst) {
    // Two folder states times two files give four rounds. Each starts by removing the folder, so
    // the first save either creates it or meets one with wide rights.
    for (const bool folder_existed : {false, true}) {
        for (const SettingsFile& first : settings_files()) {
            SCOPED_TRACE(std::string(first.name) + (folder_existed ? ", folder there with 0755" : ""));
            const fs::path folder = first.path().parent_path();
            fs::remove_all(folder);
            if (folder_existed) {
                fs::create_directories(folder);
                // Set explicitly because the mode create_directories gives depends on the umask.
                // The save must then narrow 0755 to 0700.
                fs::permissions(folder, fs::perms(0755));
            }
            first.save();
            EXPECT_EQ(permissions(folder), fs::perms::owner_all);
            EXPECT_EQ(permissions(first.path()), fs::perms::owner_read | fs::perms::owner_write);
            // Saving both files again covers the second file arriving in a folder the first one
            // made, and the first being replaced; both must still end as 0600.
            for (const SettingsFile& each : settings_files()) each.save();
            for (const SettingsFile& each : settings_files())
                EXPECT_EQ(permissions(each.path()), fs::perms::owner_read | fs::perms::owner_write)
                    << each.name;
        }
    }
}

TEST_F(ModelSettingsTest, ALinkInPlaceOfASettingsFileIsNeverFollowedNorReplaced) {
    const fs::path target = home / "elsewhere.json";
    // Valid JSON with a field for either file, so a refusal has to come from the link and not from
    // unreadable content.
    const std::string content = R"({"api_key": "sk-target", "items": []})";
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        clipwell::write_text_file(target, content);
        // If a load or save followed the link and tightened the rights, 0644 would become 0600 and
        // the check below would show it.
        fs::permissions(target, fs::perms(0644));
        fs::create_directories(file.path().parent_path());
        fs::create_symlink(target, file.path());
        // Both steps must throw. ADD_FAILURE only records the failure, so the save is still tried
        // when the load wrongly succeeds.
        for (const auto& step : {file.load, file.save}) {
            try {
                step();
                ADD_FAILURE() << "the link was taken";
            } catch (const clipwell::ClipwellError& error) {
                EXPECT_TRUE(
                    std::string(error.what()).find(clipwell::path_to_utf8(file.path()) + " 是一个符号链接") !=
                    std::string::npos)
                    << error.what();
            }
        }
        // A save that renamed a new file over the path would leave the target intact but destroy
        // the link, so link and target are checked separately.
        EXPECT_TRUE(fs::is_symlink(file.path()));
        EXPECT_EQ(clipwell::read_text_file(target), content);
        EXPECT_EQ(permissions(target), fs::perms(0644)) << "the link's target keeps its rights";
        // remove deletes the link and not what it points to; the next round writes the target
        // afresh.
        fs::remove(file.path());
    }
}

TEST_F(ModelSettingsTest, ASettingsFileAboveTheSizeLimitIsRefusedInChinese) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        fs::create_directories(file.path().parent_path());
        // One byte over the limit is the smallest size that must be refused. Blanks alone are not
        // valid JSON either, so the message is checked to be the one about size.
        clipwell::write_text_file(file.path(), std::string(SETTINGS_FILE_MAX_BYTES + 1, ' '));
        try {
            file.load();
            ADD_FAILURE() << "a file above the limit was read";
        } catch (const clipwell::ClipwellError& error) {
            EXPECT_TRUE(std::string(error.what()).find("超过 4 MB") != std::string::npos) << error.what();
        }
    }
    WorkList huge;
    // The source text alone fills the limit exactly, so the JSON around it is certain to push the
    // file over.
    huge.items.push_back(
        WorkItem{.id = 1, .source = std::string(SETTINGS_FILE_MAX_BYTES, 'a'), .output_dir = "/o"});
    EXPECT_THROW(save_work_list(work_list_path(), huge), clipwell::ClipwellError)
        << "a list the next start could not read is not written";
}

TEST_F(ModelSettingsTest, TheStartSweepsWhatKilledSavesLeftAndNothingElse) {
    const fs::path folder = model_settings_path().parent_path();
    fs::create_directories(folder);
    const std::string dead = "999999999";  // beyond every system's process ids
    // The parent process is running during the test, so its number stands for a save that may
    // still be under way.
    const std::string alive = std::to_string(::getppid());
    const std::vector<std::string> swept = {"model-settings.json.tmp-" + dead + "-1-0",
                                            "work-list.json.tmp-" + dead + "-2-1"};
    // The real file, a file with another ending and a temporary file of a living process must all
    // survive, even though the last differs from a swept name only in the process number.
    const std::vector<std::string> kept = {"model-settings.json", "work-list.json.broken",
                                           "model-settings.json.tmp-" + alive + "-1-0"};
    for (const auto& name : swept) clipwell::write_text_file(folder / name, KEY);
    for (const auto& name : kept) clipwell::write_text_file(folder / name, "{}");
    sweep_settings_folder();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    // Comparing whole sets catches both a leftover that stayed and a file that was removed by
    // mistake.
    EXPECT_EQ(left, std::set<std::string>(kept.begin(), kept.end()));
}

TEST_F(ModelSettingsTest, RandomKillsDuringSavesLeaveSettingsThatLoadAndNoKeyInAStrayFile) {
    // The saver runs without Qt's test paths: its configuration folder is named to be this test's.
    environment.set("XDG_CONFIG_HOME",
                    clipwell::path_to_utf8(model_settings_path().parent_path().parent_path()));
    // This folder lies below home, so whatever a run leaves in it is searched for the key as well.
    const fs::path runs = home / "runs";
    fs::create_directories(runs);
    const std::string prefix = "sk-killed-";
    std::mt19937 random(std::random_device{}());
    for (int run = 0; run < 12; ++run) {
        // From 0 to 40 ms, both included, so kills land at different points of a save. The delay
        // goes into the trace because the seed differs from one test run to the next.
        const int delay_ms = std::uniform_int_distribution<int>(0, 40)(random);
        SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delay_ms) +
                     " ms into its saves");
        {
            ProgramRun saver(SETTINGS_SAVER_PATH, {prefix}, runs);
            // The kill must come after one complete save; before that there might be no settings
            // file to load.
            ASSERT_TRUE(eventually([&] { return saver.out() == "saved\n"; })) << saver.err();
            // The negative process number in the kill that follows addresses the whole process
            // group, and SIGKILL cannot be caught, so the saver gets no chance to clean up after
            // itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::kill(-saver.pid(), SIGKILL);
            // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. Waiting
            // also ensures that nothing is still writing when the file is loaded.
            EXPECT_EQ(saver.wait(), 128 + SIGKILL);
        }
        ModelSettings loaded;
        ASSERT_NO_THROW(loaded = load_model_settings());
        // Which save finished last depends on timing, so only the common prefix of the keys is
        // certain.
        EXPECT_TRUE(loaded.api_key.starts_with(prefix)) << loaded.api_key;
        // A kill in the middle of a save can leave a temporary file holding the key. Its process
        // is gone by now, so the sweep may remove it, and the search then expects the settings
        // file alone.
        sweep_settings_folder();
        EXPECT_EQ(files_holding(home.path(), prefix), std::set<fs::path>{model_settings_path()});
    }
}

TEST_F(ModelSettingsTest, NoFileGivesTheDefaultsAndTheConfigurationCarriesTheSettings) {
    // A missing file is no error: it yields a default-constructed ModelSettings.
    EXPECT_EQ(load_model_settings(), ModelSettings{});
    const clipwell::Config config =
        article_config({.api_key = KEY, .model = "qwen-max", .workspace_id = "ws-1"});
    EXPECT_EQ(config.api_key, KEY);
    EXPECT_EQ(config.article_model, "qwen-max");
    EXPECT_EQ(config.workspace_id, "ws-1");
    // The transcription values are not part of ModelSettings; they must match those the desktop
    // program uses for its downloads.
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
    // The cases go from broken syntax through wrong shape and type to values that parse but are
    // not allowed. In the raw strings \r\n stays a JSON escape, so parsing turns it into a real
    // line break inside the key.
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
        // Written with the private-file helper, so that the content is what the load objects to.
        clipwell::save_private_file(path, c.content);
        try {
            load_model_settings();
            ADD_FAILURE() << "loaded";
        } catch (const clipwell::ClipwellError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "文章模型设置文件 " + clipwell::path_to_utf8(path) + " 无法使用：" + c.reason +
                          "请在「文章模型设置」中重新填写并保存（会替换这个文件），或删除这个文件。");
            std::string chain;
            // A nested cause, such as a parser's message, could quote the input even when the
            // outer text does not, so the messages of the whole chain are joined and searched.
            // current_exception() is only usable inside this handler.
            clipwell::walk_error_chain(std::current_exception(),
                                       [&](const std::exception& link) { chain += link.what(); });
            EXPECT_EQ(chain.find(secret), std::string::npos);
        }
    }

    // The window's way in warns, opens on the defaults, and saving replaces the broken file.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    // edit_model_settings does not return until its dialog is closed, so the fields are filled
    // from a timer that fires in the event loop running meanwhile.
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ModelSettingsDialog*>(widget);
            // Top-level widgets include other windows and hidden ones. The timer repeats, so ticks
            // that come before the dialog is open simply find nothing.
            if (!dialog || !dialog->isVisible()) continue;
            EXPECT_EQ(dialog->settings(), ModelSettings{});
            dialog->key_edit->setText(QString::fromStdString(KEY));
            click(dialog->save_button);
        }
    });
    fill.start(20);
    EXPECT_TRUE(edit_model_settings(nullptr));
    // The broken file left by the last case must cause exactly one warning; the assertion also
    // protects the index on the next line.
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
    // With 0 requests the dialog must answer from its own checks; with 1 the answer comes from the
    // service.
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
        // The request count doubles as the expected outcome: in this table the cases that send
        // nothing fail and the one that sends a request works.
        EXPECT_EQ(dialog->result_label->property("outcome").toString(), c.requests ? "works" : "failed");
        EXPECT_FALSE(dialog->details_button->isVisible()) << "nothing more to tell";
        EXPECT_EQ(service.requests().size(), c.requests);
    }
}

TEST_F(ModelSettingsTest, RunningTestIsCancelledByItsButtonOrByClosingTheDialog) {
    SilentChatService service;
    ScopedServiceAddress at(service.origin());
    auto dialog = dialog_with({.api_key = KEY});

    click(dialog->test_button);
    // Waiting for the request to arrive ensures the test is really in flight, so the cancel
    // interrupts a waiting connection and not one about to start.
    ASSERT_TRUE(wait_until([&] { return service.requests() == 1; }));
    EXPECT_TRUE(dialog->probe_running());
    EXPECT_EQ(dialog->test_button->text(), "取消测试(&T)");
    EXPECT_EQ(dialog->result_label->text(), "正在测试连接…");
    auto start = Clock::now();
    // While a test runs, the same button cancels it, as its changed text says.
    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));
    // The short bound shows that cancelling breaks off the wait instead of sitting out a network
    // timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(dialog->result_label->text(), "已取消连接测试。");
    EXPECT_EQ(dialog->test_button->text(), "测试连接(&T)");

    // "取消" (or Esc, or the window's close button) while testing.
    click(dialog->test_button);
    // The counter adds up over the whole test, so the second probe is request 2 and the third
    // request 3.
    ASSERT_TRUE(wait_until([&] { return service.requests() == 2; }));
    start = Clock::now();
    click(dialog->cancel_button);
    // The dialog must vanish at once, even if the probe still needs a moment to end; that end is
    // awaited separately.
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    // The dialog destroyed in the middle of a test.
    dialog->show();
    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return service.requests() == 3; }));
    start = Clock::now();
    // Destroys the dialog while its probe is waiting for an answer. The time bound shows that
    // destruction does not wait for the service to reply.
    dialog.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    QTest::qWait(100);  // a result posted to the gone dialog must go nowhere
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

TEST_F(ModelSettingsTest, AServiceAnswerIsShownAsTheCharactersItHolds) {
    // Taken as rich text, the tags would vanish into formatting and the image would point at a
    // local device that never stops giving bytes.
    const std::string page = "<html><b>网关错误</b><img src=\"/dev/zero\"></html>";
    ChatStandIn service({HttpResponse::text(400, page, "text/html; charset=utf-8")});
    ScopedServiceAddress at(loopback_origin(service.server().port()));
    const auto dialog = dialog_with({.api_key = KEY});

    click(dialog->test_button);
    ASSERT_TRUE(wait_until([&] { return !dialog->probe_running(); }));

    // Exactly one request: an answer of 400 must not be tried again.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(dialog->result_label->text(),
              "模型服务拒绝了这个请求（HTTP 400）。请检查模型名称是否填写正确、这个 API Key 能否使用它。");
    // The service's words wait behind "详细信息", as the characters they are.
    EXPECT_FALSE(dialog->details_edit->isVisible());
    ASSERT_TRUE(dialog->details_button->isVisible());
    click(dialog->details_button);
    EXPECT_TRUE(dialog->details_edit->isVisible());
    // toPlainText() would have lost the tags had the page been set as HTML, so finding it whole
    // proves it was inserted as plain characters.
    EXPECT_TRUE(dialog->details_edit->toPlainText().contains(QString::fromStdString(page)))
        << dialog->details_edit->toPlainText();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().contains("<b>")) {
            SCOPED_TRACE(label->objectName().toStdString());
            // A QLabel defaults to AutoText, which switches to rich text when the content looks
            // like markup; a label holding service text must therefore be set to PlainText.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    // grab() paints the dialog into a pixmap, so the drawing code really runs with the service's
    // answer in place.
    EXPECT_FALSE(dialog->grab().isNull()) << "the dialog draws the answer";
}

}  // namespace
}  // namespace clipwell::desktop
