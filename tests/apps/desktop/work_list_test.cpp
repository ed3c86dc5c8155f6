#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/settings_folder.h"
#include "apps/desktop/work_list.h"
#include "clipwell/acquisition/extractor_age.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"
#include "desktop_test_support.h"
#include "http_server.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The work list in the window: rows from several addresses or files, run one by one, kept in the list file.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::UrlCatcher;
using clipwell::testing::wait_until;

// A download per address: it fails while its address is in `failing`, waits for `released` (or a
// cancellation) when the address holds "slow", and otherwise writes a task directory named after the address.
struct ListService {
    // Guards requests and failing, which the worker's thread uses while the test's thread may read
    // or change them.
    std::mutex mutex;
    std::vector<DownloadRequest> requests;
    std::set<std::string> failing;
    std::string failure = "测试：这个视频已被删除。";
    // Once set it stays set, so a "slow" address that is run again afterwards finishes without
    // waiting.
    std::atomic<bool> released{false};
    // Tells the test that a "slow" row has entered its loop, the point from which a cancel or a
    // stop reaches a download in progress.
    std::atomic<bool> waiting{false};
    // Called as each row starts, on the worker's thread.
    std::function<void(const DownloadRequest&)> on_start = [](const DownloadRequest&) {};

    // The outcome is decided under the lock, and the lock is let go before the callback and the
    // wait. Holding it longer would block sources() for as long as a slow row runs, and a callback
    // that called sources() would deadlock.
    DownloadResult operator()(const DownloadRequest& request, const DownloadCallbacks& callbacks) {
        bool fails = false;
        {
            const std::lock_guard lock(mutex);
            requests.push_back(request);
            fails = failing.count(request.source) > 0;
        }
        // Comes before the progress report and the failure, so a callback sees the list as it
        // stands at the row's start, even for a row about to fail.
        on_start(request);
        callbacks.current_progress(50, "测试：视频 50%");
        if (fails) throw clipwell::ClipwellError(failure);
        if (request.source.find("slow") != std::string::npos) {
            waiting = true;
            while (!released) {
                // Cancellation leaves the loop by an exception, so a cancelled row writes no task
                // folder.
                clipwell::_raise_if_cancelled(callbacks.cancel_check);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            waiting = false;
        }
        std::string name =
            request.source.substr(request.source.find_last_of('/', request.source.size() - 2) + 1);
        if (name.ends_with('/')) name.pop_back();
        const fs::path dir = request.output_dir / name;
        fs::create_directories(dir);
        // The tests look for this title in the row's title column once the row has succeeded, for
        // example "视频 ok1" in place of the address.
        clipwell::write_text_file(dir / "metadata.json",
                                  clipwell::dump_json(clipwell::Json{{"title", "视频 " + name}}));
        // The file that Enter on a finished row is expected to open.
        std::ofstream(dir / "transcript.txt") << "文字稿";
        return DownloadResult{.output_dir = dir, .completed = 1};
    }

    // Returns a copy made under the lock, in the order the rows were started; an address that ran
    // twice appears twice.
    std::vector<std::string> sources() {
        const std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const DownloadRequest& request : requests) found.push_back(request.source);
        return found;
    }
};

// The states as the list file holds them, in its own words.
std::vector<std::string> file_states() {
    std::vector<std::string> states;
    const fs::path path = work_list_path();
    // No file yet counts as an empty list, so a wait that polls this function can begin before the
    // first save.
    if (!fs::exists(path)) return states;
    const clipwell::Json list = clipwell::read_json_file(path);
    for (const auto& item : list["items"]) states.push_back(item["state"]);
    return states;
}

// Reads one column from top to bottom as the user sees it; index is one of the WorkListPanel
// column constants.
QStringList column(const MainWindow& window, int index) {
    QStringList texts;
    QTreeWidget* tree = list_panel(window)->tree;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) texts << tree->topLevelItem(row)->text(index);
    return texts;
}

// Every test has a home of its own, and with it its own list file and model settings.
class WorkListTest : public ::testing::Test {
  protected:
    // HOME is changed before the settings are opened and cleared, so that paths derived from it
    // lead into this test's folder. The sync writes the cleared settings out at once, before a
    // window reads them.
    void SetUp() override {
        environment.set("HOME", home.path().string());
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        // Stops a test before its body if the list path still lies outside the temporary home,
        // since the tests delete and overwrite that file.
        ASSERT_TRUE(work_list_path().string().starts_with(home.path().string()));
    }

    // The window holds a reference to the service, so the service has to outlive it: the tests
    // declare the service first. Rows added afterwards take the "out" folder of the test's home as
    // their output folder.
    std::unique_ptr<MainWindow> window_for(ListService& service) {
        auto window = std::make_unique<MainWindow>(
            [&service](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
                return service(request, callbacks);
            });
        window->show();
        window->activateWindow();
        // Key presses and focus checks need an active window. It is an EXPECT because an ASSERT
        // returns without a value and does not compile in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        part<QLineEdit>(*window, "directoryEdit")->setText(QString::fromStdString((home / "out").string()));
        return window;
    }

    // The start button reads "停止" while the list runs, so the list is done when that text is gone
    // and the window is idle. The same holds for a list that has not begun, so call this only once
    // a start has taken effect; where that could be missed, the tests first wait for a state in
    // the file.
    static bool wait_list_done(MainWindow& window) {
        return wait_until(
            [&] { return list_panel(window)->start_button->text() != "停止" && !window.busy(); });
    }

    // Sets both the current row and the selection, after dropping what was selected before, so
    // that a key acts on this row alone. The row must exist: its item is used without a check.
    static void select_only(MainWindow& window, int row) {
        QTreeWidget* tree = list_panel(window)->tree;
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(row));
        tree->topLevelItem(row)->setSelected(true);
    }

    // Declared before the environment, so it is destroyed after it and the folder outlasts the
    // changed variables.
    TempDir home;
    ScopedEnv environment;
};

TEST(WorkListFile, RoundTripsAndLeavesOutOnlyTheRowsItCannotRead) {
    WorkList list;
    add_items(
        list,
        {WorkItem{
             .mode = DownloadMode::single, .source = "https://v.douyin.com/aaa/", .output_dir = "/tmp/出"},
         WorkItem{.mode = DownloadMode::local,
                  .source = "/tmp/视频.mp4",
                  .output_dir = "/tmp/出",
                  .article = WorkArticle{.images = 3, .category = "科技", .tags = {{"甲", "乙"}}}}});
    // Moves the second row away from its defaults, so the comparison below also notices a state,
    // message or result folder that is lost on the way.
    list.items[1].state = WorkState::failed;
    list.items[1].message = "测试：失败";
    list.items[1].result_dir = "/tmp/出/视频";
    EXPECT_EQ(parse_work_list(work_list_json_text(list)), list);
    const clipwell::Json stored = clipwell::Json::parse(work_list_json_text(list));
    EXPECT_EQ(stored["items"][0]["mode"], "single");
    EXPECT_EQ(stored["items"][1]["mode"], "local");

    clipwell::Json record = clipwell::Json::parse(work_list_json_text(list));
    // A state this program does not know makes one row unreadable, not the file. The row moves to
    // kept_rows, and its id still counts: the two rows had ids 1 and 2, so the next stays 3.
    record["items"][0]["state"] = "later-version-state";
    const WorkList partly = parse_work_list(clipwell::dump_json(record));
    ASSERT_EQ(partly.items.size(), 1u);
    EXPECT_EQ(partly.kept_rows.size(), 1u);
    EXPECT_EQ(partly.items[0].source, "/tmp/视频.mp4");
    EXPECT_EQ(partly.next_id, 3) << "ids of rows left out are not given again";

    // Unlike a single bad row, text without a usable list at its top is refused as a whole: empty
    // text, items that are no array, an array or null at the top, and text cut off midway.
    for (const char* broken : {"", "{\"items\": 3}", "[1, 2]", "{\"items\": [", "null"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(parse_work_list(broken), std::exception);
    }
}

TEST(WorkListFile, HostileValuesAreRefusedAndTheRowIsWrittenBackAsItWas) {
    const clipwell::Json good =
        clipwell::Json::parse(R"({"id": 4, "mode": "collection", "source": "https://b/",
        "output_dir": "/tmp/出", "start": 2, "limit": 5, "article": {"images": 3}, "state": "waiting",
        "progress": 0, "result_dir": "/tmp/出/a"})");
    // The unchanged row has to load. Otherwise a mistake in the sample itself would have it
    // refused in every case below, and the cases would pass without testing their value.
    ASSERT_EQ(parse_work_list(clipwell::dump_json({{"items", {good}}})).items.size(), 1u);
    struct Case {
        const char* field;  // a JSON pointer
        const char* value;
    };
    // Each case changes one field of the good row. The values are wrong in type (1.5 or "4" as an
    // id), just past a limit (0 for an id, a start or a limit, 101 for progress), too large for
    // the number that holds them, an empty folder, a path with a NUL inside, or an unknown state.
    for (const Case& each : {
             Case{"/id", "2147483647"},
             Case{"/id", "1e300"},
             Case{"/id", "-1"},
             Case{"/id", "0"},
             Case{"/id", "1.5"},
             Case{"/id", "\"4\""},
             Case{"/id", "18446744073709551615"},
             Case{"/article/images", "-5"},
             Case{"/article/images", "1e300"},
             Case{"/start", "-9"},
             Case{"/start", "0"},
             Case{"/limit", "0"},
             Case{"/limit", "9223372036854775807"},
             Case{"/progress", "1e300"},
             Case{"/progress", "101"},
             Case{"/output_dir", "\"\""},
             Case{"/result_dir", "\"/tmp/出/a\\u0000b\""},
             Case{"/state", "\"paused\""},
         }) {
        SCOPED_TRACE(std::string(each.field) + " = " + each.value);
        clipwell::Json row = good;
        row[clipwell::Json::json_pointer(each.field)] = clipwell::Json::parse(each.value);
        const clipwell::Json file = {{"version", 1}, {"next_id", 5}, {"items", {row}}};
        WorkList list = parse_work_list(clipwell::dump_json(file));
        EXPECT_TRUE(list.items.empty());
        // The refused row does not move the counter, even where its id is 2147483647: the file's
        // own next_id of 5 stands, and the row added below gets 5.
        EXPECT_EQ(list.next_id, 5);
        add_items(list, {WorkItem{.source = "https://c/", .output_dir = "/tmp/出"}});
        EXPECT_EQ(list.items.at(0).id, 5);
        const clipwell::Json saved = clipwell::Json::parse(work_list_json_text(list));
        // The new row is written first and the kept one after it, so the refused row is found at
        // index 1.
        ASSERT_EQ(saved["items"].size(), 2u);
        EXPECT_EQ(saved["items"][1], row) << "the unread row goes back as it was";
    }
}

TEST(WorkListFile, NewRowsNeverTakeTheIdOfARowKeptAside) {
    // The file claims a next_id at the top of the int range, which is not believed. The highest id
    // among the rows is 70, on a row whose mode cannot be read, so the next one is 71; counting
    // the readable row alone would give 2 and could later reach 70 again.
    const WorkList list = parse_work_list(R"({"next_id": 2147483647, "items": [
        {"id": 1, "mode": "single", "source": "a", "output_dir": "/o", "state": "waiting"},
        {"id": 70, "mode": "a later mode", "source": "b", "output_dir": "/o", "state": "waiting"},
        {"id": 1, "mode": "single", "source": "c", "output_dir": "/o", "state": "waiting"}]})");
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.kept_rows.size(), 2u) << "a repeated id is kept aside too";
    EXPECT_EQ(list.next_id, 71) << "an id from the file beyond the checked range is not taken";
}

TEST(WorkListFile, ARowOpensOnlyWhatLiesInItsOutputFolder) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out / "任务");
    fs::create_directories(dir / "别处");
    for (const fs::path& file : {out / "任务" / "transcript.txt", out / "任务" / "article.md",
                                 out / "任务" / "run.sh", dir / "别处" / "secret.txt"}) {
        clipwell::write_text_file(file, "x");
    }
    // A link inside the output folder that leads out of it: by its spelling "链接/secret.txt" lies
    // inside, by its target it does not.
    fs::create_directory_symlink(dir / "别处", out / "链接");
    const WorkItem item{.output_dir = out};
    // Lying inside the folder is not enough: run.sh is there and is still refused because of its
    // kind, and missing.md because it does not exist. The path with two ".." climbs from 任务
    // through out to the test's folder and ends in 别处.
    const std::pair<fs::path, bool> cases[] = {
        {out / "任务", true},
        {out / "任务" / "transcript.txt", true},
        {out / "任务" / "article.md", true},
        {out / "任务" / "run.sh", false},
        {out / "任务" / ".." / ".." / "别处" / "secret.txt", false},
        {dir / "别处" / "secret.txt", false},
        {out / "链接" / "secret.txt", false},
        {"/etc", false},
        {out / "任务" / "missing.md", false},
    };
    for (const auto& [wanted, opens] : cases) {
        SCOPED_TRACE(wanted.string());
        // The path comes back as it was asked for, not in a resolved form.
        EXPECT_EQ(path_to_open(item, wanted), opens ? std::optional(wanted) : std::nullopt);
    }
    // A path that ends in a separator has an empty last part, so comparing the folders part by
    // part would fail here unless that part is dealt with.
    EXPECT_TRUE(path_to_open(WorkItem{.output_dir = out.string() + "/"}, out / "任务"))
        << "a folder written with a final separator";
}

TEST(WorkListFile, EveryBrokenCopyIsKeptUnderItsOwnNumber) {
    TempDir dir;
    const fs::path path = dir / "work-list.json";
    std::vector<fs::path> kept;
    for (int round = 1; round <= 3; ++round) {
        // The file is written anew in each round because keeping a copy moves it away; the check
        // after the loops finds nothing left at the path.
        clipwell::write_text_file(path, "broken " + std::to_string(round));
        kept.push_back(keep_broken_copy(path).value());
    }
    EXPECT_EQ(kept, (std::vector<fs::path>{dir / "work-list.json.broken", dir / "work-list.json.broken-2",
                                           dir / "work-list.json.broken-3"}));
    // Reads the copies back after the last round, so a later copy that replaced an earlier one
    // would show.
    for (int round = 1; round <= 3; ++round)
        EXPECT_EQ(clipwell::read_text_file(kept[round - 1]), "broken " + std::to_string(round));
    EXPECT_FALSE(fs::exists(path));
    // A missing file is no error; the empty result says that no copy was made.
    EXPECT_EQ(keep_broken_copy(path), std::nullopt) << "nothing to keep";
}

TEST_F(WorkListTest, TextWithThreeAddressesAndADuplicateBecomesThreeRows) {
    ListService service;
    // Stores a key that can be searched for, so that its absence from the list file further down
    // means something.
    save_model_settings({.api_key = "sk-list-secret-key"});
    const auto window = window_for(service);
    part<QCheckBox>(*window, "articleCheck")->setChecked(true);
    part<ClearStepSpinBox>(*window, "imagesSpin")->setValue(4);
    part<QLineEdit>(*window, "tagsEdit")->setText("城市，交通");
    part<QComboBox>(*window, "cookieCombo")
        ->setCurrentIndex(part<QComboBox>(*window, "cookieCombo")->findData("firefox"));
    // Holds four addresses, the first and last the same, with Chinese text around them and
    // full-width punctuation directly after two of them, which must not become part of the
    // address.
    const QString text =
        "1.2 复制打开抖音，看看【甲】 https://v.douyin.com/aaa/ 复制此链接\n"
        "2.3 看看【乙】https://v.douyin.com/bbb/，https://www.bilibili.com/video/BV1ab；"
        "https://v.douyin.com/aaa/";
    part<QTextEdit>(*window, "sourceEdit")->setFocus();
    part<QTextEdit>(*window, "sourceEdit")->insertPlainText(text);  // what a paste does
    // The text may be taken up after the insertion returns, so the row count is waited for rather
    // than read at once.
    ASSERT_TRUE(wait_until([&] { return list_rows(*window) == 3; }));
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->toPlainText(), "") << "the addresses moved to the list";
    EXPECT_EQ(column(*window, WorkListPanel::TITLE),
              QStringList({"https://v.douyin.com/aaa/", "https://v.douyin.com/bbb/",
                           "https://www.bilibili.com/video/BV1ab"}));
    EXPECT_EQ(column(*window, WorkListPanel::MODE), QStringList({"单个视频", "单个视频", "单个视频"}));
    EXPECT_EQ(column(*window, WorkListPanel::STATE), QStringList({"等待", "等待", "等待"}));
    EXPECT_EQ(part<QTabWidget>(*window, "resultTabs")->currentWidget(), list_panel(*window));
    EXPECT_TRUE(service.sources().empty()) << "nothing runs before 开始";

    // Each row keeps the form as it was; the key stays in the model settings alone.
    const WorkList stored = load_work_list(work_list_path());
    ASSERT_EQ(stored.items.size(), 3u);
    for (const WorkItem& item : stored.items) {
        SCOPED_TRACE(item.source);
        EXPECT_EQ(item.output_dir, home / "out");
        EXPECT_EQ(item.cookies_from_browser, "firefox");
        // The full-width comma in "城市，交通" separates the tags, which gives two of them.
        EXPECT_EQ(item.article, (WorkArticle{.images = 4, .tags = {{"城市", "交通"}}}));
    }
    EXPECT_EQ(clipwell::testing::read_file(work_list_path()).find("sk-list-secret-key"), std::string::npos);

    // The same text again, into another folder: every address is already waiting.
    part<QLineEdit>(*window, "directoryEdit")->setText(QString::fromStdString((home / "other").string()));
    part<QTextEdit>(*window, "sourceEdit")->insertPlainText(text);
    ASSERT_TRUE(wait_until([&] { return part<QTextEdit>(*window, "sourceEdit")->toPlainText().isEmpty(); }));
    EXPECT_EQ(list_rows(*window), 3u);
    // The count is 3 although the text holds four addresses: the repeated one is folded within the
    // text before the comparison with the list. The different output folder does not make the
    // addresses new.
    EXPECT_TRUE(part<QLabel>(*window, "statusLine")->text().contains("3 项与列表中未完成的项重复"))
        << part<QLabel>(*window, "statusLine")->text();

    // One address keeps the single road: it stays in the field.
    part<QTextEdit>(*window, "sourceEdit")->insertPlainText("看看 https://v.douyin.com/ddd/ 复制此链接");
    // Nothing is expected to happen here, so there is no condition to wait for; the pause gives a
    // wrong move to the list time to show.
    QTest::qWait(50);
    EXPECT_TRUE(part<QTextEdit>(*window, "sourceEdit")->toPlainText().contains("ddd"));
    EXPECT_EQ(list_rows(*window), 3u);
}

TEST_F(WorkListTest, EachAddressTakesTheModeItNeeds) {
    // The address outranks the form where it tells what it is: a bilibili list becomes a
    // collection in single mode, and a bilibili video a single one in collection mode. The short
    // douyin link does not tell, so the form's mode decides.
    const struct {
        DownloadMode form_mode;
        std::string address;
        const char* expected;
    } cases[] = {
        {DownloadMode::single, "https://v.douyin.com/aaa/", "单个视频"},
        {DownloadMode::single, "https://space.bilibili.com/list/12345?sid=67890", "视频合集"},
        {DownloadMode::collection, "https://www.bilibili.com/video/BV1ab", "单个视频"},
        {DownloadMode::collection, "https://v.douyin.com/aaa/", "视频合集"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.address + " in " + clipwell::download_service::download_mode_text(test.form_mode));
        ListService service;
        const auto window = window_for(service);
        choose_mode(*window, test.form_mode);
        // The second address is there because a lone one would stay in the field and make no row;
        // the case's own row is the first.
        ASSERT_TRUE(
            paste_addresses(*window, QString::fromStdString(test.address + " https://v.douyin.com/other/")));
        EXPECT_EQ(column(*window, WorkListPanel::MODE).front(), test.expected);
        // The cases share one home and so one list file. Rows left here would be loaded by the
        // next case's window and stand before its own.
        list_panel(*window)->tree->selectAll();
        QTest::keyClick(list_panel(*window)->tree, Qt::Key_Delete);
        EXPECT_TRUE((list_rows(*window) == 0));
    }
}

TEST_F(WorkListTest, AFailingRowBetweenTwoGoodOnesAndTheFileAfterEachChange) {
    ListService service;
    service.failing = {"https://v.douyin.com/fail2/"};
    std::vector<std::vector<std::string>> seen;
    // Runs on the worker's thread as each row starts and reads the file, not the window, so it
    // shows that a row's new state is on disk before its download begins. The vector is read after
    // the list is done.
    service.on_start = [&](const DownloadRequest&) { seen.push_back(file_states()); };
    const auto window = window_for(service);
    ASSERT_TRUE(paste_addresses(
        *window, "https://v.douyin.com/ok1/ https://v.douyin.com/fail2/ https://v.douyin.com/ok3/"));
    EXPECT_EQ(file_states(), (std::vector<std::string>{"waiting", "waiting", "waiting"}));

    QTest::mouseClick(list_panel(*window)->start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_list_done(*window));
    // One entry for each start. The failed second row does not stop the third, and each start
    // already finds the outcome of the row before it in the file.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"running", "waiting", "waiting"},
                                                           {"succeeded", "running", "waiting"},
                                                           {"succeeded", "failed", "running"}}));
    EXPECT_EQ(file_states(), (std::vector<std::string>{"succeeded", "failed", "succeeded"}));
    EXPECT_EQ(column(*window, WorkListPanel::STATE), QStringList({"已完成", "失败", "已完成"}));
    EXPECT_EQ(column(*window, WorkListPanel::TITLE).front(), "视频 ok1") << "the title once known";
    const WorkList stored = load_work_list(work_list_path());
    EXPECT_EQ(stored.items[1].message, "测试：这个视频已被删除。");
    EXPECT_EQ(stored.items[0].result_dir, home / "out" / "ok1");
    EXPECT_TRUE(
        part<QLabel>(*window, "statusLine")->text().startsWith("任务列表处理完毕：成功 2 项，失败 1 项"))
        << part<QLabel>(*window, "statusLine")->text();
    EXPECT_TRUE(part<QPlainTextEdit>(*window, "logEdit")
                    ->toPlainText()
                    .contains("[list] 开始：https://v.douyin.com/ok1/"))
        << "one log for the whole list";

    // The failed row alone runs again.
    {
        const std::lock_guard lock(service.mutex);
        service.failing.clear();
    }
    QTest::keyClick(list_panel(*window)->tree, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // Waits for the file first, since the list could look finished before the key press has taken
    // effect; the wait after it covers the time between the last save and the window being idle.
    ASSERT_TRUE(wait_until([&] {
        return file_states() == std::vector<std::string>{"succeeded", "succeeded", "succeeded"};
    }));
    ASSERT_TRUE(wait_list_done(*window));
    // Three starts in the first run and one in the second: the rows that had succeeded were not
    // downloaded again. The status line likewise counts the second run alone, 1 success and not 3.
    EXPECT_EQ(service.sources().size(), 4u);
    EXPECT_TRUE(
        part<QLabel>(*window, "statusLine")->text().startsWith("任务列表处理完毕：成功 1 项，失败 0 项"));
}

// A list runs without anyone there to answer: a failure an old extractor gives fails its row with the advice
// in it, and the update is not offered in a box that would stand in the list's way.
TEST_F(WorkListTest, AFailureOfAnOldExtractorAsksNothingDuringTheList) {
    ListService service;
    service.failing = {"https://v.douyin.com/fail1/"};
    service.failure = "视频平台拒绝访问（HTTP 403）。" + clipwell::old_extractor_hint("2023.03.04", 90);
    const auto window = window_for(service);
    int boxes = 0;
    // Looks every 20 ms for a modal box, counts it and closes it. A box runs its own event loop,
    // so the timer still fires; left open, it would hold up the list and the test would end in a
    // timeout instead of a count.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ++boxes;
            box->close();
        }
    });
    closer.start(20);
    ASSERT_TRUE(paste_addresses(*window, "https://v.douyin.com/fail1/ https://v.douyin.com/ok2/"));
    list_panel(*window)->start_button->click();
    ASSERT_TRUE(wait_list_done(*window));
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(file_states(), (std::vector<std::string>{"failed", "succeeded"}));
    // The advice about the old extractor has to reach the user somewhere, so the row keeps the
    // whole message, hint included.
    EXPECT_EQ(load_work_list(work_list_path()).items[0].message, service.failure);
}

TEST_F(WorkListTest, CancelRetryRemoveAndOpen) {
    ListService service;
    const auto window = window_for(service);
    ASSERT_TRUE(paste_addresses(
        *window, "https://v.douyin.com/slow1/ https://v.douyin.com/ok2/ https://v.douyin.com/ok3/"));
    list_panel(*window)->start_button->click();
    // Cancelling before the service is in its loop would test a row that has hardly begun, so the
    // test waits for the flag first.
    ASSERT_TRUE(wait_until([&] { return service.waiting.load(); }));
    EXPECT_EQ(column(*window, WorkListPanel::STATE), QStringList({"进行中", "等待", "等待"}));
    EXPECT_EQ(list_panel(*window)->start_button->text(), "停止");

    // Cancelling the running row goes on with the rest.
    QTest::mouseClick(list_panel(*window)->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(wait_list_done(*window));
    EXPECT_EQ(file_states(), (std::vector<std::string>{"cancelled", "succeeded", "succeeded"}));

    // Retried, it runs again with the choices it was added with.
    service.released = true;
    select_only(*window, 0);
    list_panel(*window)->tree->setFocus();
    QTest::keyClick(list_panel(*window)->tree, Qt::Key_R, Qt::ControlModifier);
    // The row still reads "cancelled" until the retry is through, so this wait cannot succeed on
    // the old state, as waiting for an idle list alone could.
    ASSERT_TRUE(wait_until([&] { return file_states().front() == "succeeded"; }));
    ASSERT_TRUE(wait_list_done(*window));
    const std::vector<std::string> sources = service.sources();
    EXPECT_EQ(sources,
              (std::vector<std::string>{"https://v.douyin.com/slow1/", "https://v.douyin.com/ok2/",
                                        "https://v.douyin.com/ok3/", "https://v.douyin.com/slow1/"}));
    // The retried row is compared with its own first request: a retry uses the folder stored in
    // the row.
    EXPECT_EQ(service.requests.back().output_dir, service.requests.front().output_dir);

    // Delete removes the selected row; Enter opens a finished one.
    select_only(*window, 1);
    QTest::keyClick(list_panel(*window)->tree, Qt::Key_Delete);
    EXPECT_EQ(column(*window, WorkListPanel::TITLE), QStringList({"视频 slow1", "视频 ok3"}));
    EXPECT_EQ(load_work_list(work_list_path()).items.size(), 2u);
    UrlCatcher catcher;
    // After the removal "ok3" has moved up from index 2 to 1, so the same index now means another
    // row.
    select_only(*window, 1);
    QTest::keyClick(list_panel(*window)->tree, Qt::Key_Return);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front().toLocalFile().toStdString(),
              (home / "out" / "ok3" / "transcript.txt").string());
}

TEST_F(WorkListTest, StoppedOrClosedTheRunningRowIsInterruptedAndRunsAgainAfterARestart) {
    for (const bool by_closing : {false, true}) {
        SCOPED_TRACE(by_closing ? "closing the window" : "停止");
        // Both rounds share the test's home, so the second has to begin without the rows the first
        // one saved.
        fs::remove(work_list_path());
        ListService service;
        {
            // The first window lives in this inner block and is gone before the second one loads
            // the file, as in a real restart. The service stands outside, so its requests add up
            // over both windows.
            const auto window = window_for(service);
            ASSERT_TRUE(paste_addresses(*window, "https://v.douyin.com/slow1/ https://v.douyin.com/ok2/"));
            list_panel(*window)->start_button->click();
            ASSERT_TRUE(wait_until([&] { return service.waiting.load(); }));
            if (by_closing) {
                // Closing while a row runs asks for confirmation. The answerer has to exist before
                // close(), because the question is shown within that call.
                MessageBoxAnswerer yes(QMessageBox::Yes);
                window->close();
                ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }));
            } else {
                QTest::mouseClick(list_panel(*window)->start_button, Qt::LeftButton);
                ASSERT_TRUE(wait_list_done(*window));
                EXPECT_EQ(list_panel(*window)->start_button->text(), "开始");
            }
            // Both ways leave the running row interrupted and the next one waiting, whereas
            // cancelling a row goes on with the rest.
            EXPECT_EQ(file_states(), (std::vector<std::string>{"interrupted", "waiting"}));
        }
        service.released = true;
        const auto again = window_for(service);
        EXPECT_EQ(column(*again, WorkListPanel::STATE), QStringList({"已中断", "等待"}));
        // The count takes in both kinds of unfinished row: one interrupted and one waiting.
        EXPECT_TRUE(part<QLabel>(*again, "statusLine")->text().contains("2 项未完成"))
            << part<QLabel>(*again, "statusLine")->text();
        part<QPushButton>(*again, "downloadButton")->click();  // "开始下载" with an empty field runs the list
        ASSERT_TRUE(wait_list_done(*again));
        EXPECT_EQ(file_states(), (std::vector<std::string>{"succeeded", "succeeded"}));
        // The interrupted address was started twice and the waiting one once.
        EXPECT_EQ(service.sources().size(), 3u);
    }
}

TEST_F(WorkListTest, SeveralDroppedFilesBecomeLocalRows) {
    ListService service;
    const auto window = window_for(service);
    QMimeData data;
    QList<QUrl> urls;
    for (const char* name : {"第一段.mp4", "第二段.m4a"}) {
        // The file is real and is closed at the end of the statement, so it is complete on disk
        // before the drop.
        std::ofstream(home / name) << "media";
        urls << QUrl::fromLocalFile(QString::fromStdString((home / name).string()));
    }
    data.setUrls(urls);
    ASSERT_TRUE(drop_on(*window, data));
    EXPECT_EQ(column(*window, WorkListPanel::TITLE), QStringList({"第一段.mp4", "第二段.m4a"}));
    EXPECT_EQ(column(*window, WorkListPanel::MODE), QStringList({"本地文件", "本地文件"}));
    EXPECT_FALSE(window->busy()) << "several files wait for 开始";
}

TEST_F(WorkListTest, TabReachesTheListAndTheButtonsNameTheirKeys) {
    ListService service;
    const auto window = window_for(service);
    ASSERT_TRUE(paste_addresses(*window, "https://v.douyin.com/aaa/ https://v.douyin.com/bbb/"));
    ASSERT_EQ(part<QTabWidget>(*window, "resultTabs")->currentWidget(), list_panel(*window));
    // Starts from the tab bar, the stop just before the list in the focus order. The list's tab
    // must be the current one, as checked above, because Tab passes over widgets on hidden pages.
    part<QTabWidget>(*window, "resultTabs")->tabBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list_panel(*window)->tree);
    const WorkListPanel& panel = *list_panel(*window);
    const std::pair<QPushButton*, const char*> keys[] = {
        {panel.start_button, "F5"},
        {panel.cancel_button, "Esc"},
        {panel.remove_button, "Delete"},
        {panel.retry_button, "Ctrl+R"},
        {panel.retry_failed_button, "Ctrl+Shift+R"},
        {panel.open_button, "Enter"},
    };
    for (const auto& [button, key] : keys) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->toolTip().contains(key)) << button->toolTip();
    }
    // F5 goes to the tree, not the button, so it also shows that the key works from where the
    // focus is; two requests mean that both rows were started.
    QTest::keyClick(list_panel(*window)->tree, Qt::Key_F5);
    EXPECT_TRUE(wait_until([&] { return service.sources().size() == 2u; }));
}

TEST_F(WorkListTest, AnUnreadableListFileIsKeptAsideAndTheWindowStartsEmpty) {
    // A fresh home has no settings folder yet, and an ofstream does not create one.
    fs::create_directories(work_list_path().parent_path());
    // The temporary stream closes at the end of this statement, so the cut-off text is on disk
    // before the window is made and reads it.
    std::ofstream(work_list_path()) << "{\"items\": [";
    ListService service;
    const auto window = window_for(service);
    EXPECT_TRUE((list_rows(*window) == 0));
    // The copy holds the broken text unchanged, so what the user had can still be recovered by
    // hand; the log names the copy.
    EXPECT_EQ(clipwell::testing::read_file(work_list_path().string() + ".broken"), "{\"items\": [");
    EXPECT_TRUE(part<QPlainTextEdit>(*window, "logEdit")->toPlainText().contains(".broken"))
        << part<QPlainTextEdit>(*window, "logEdit")->toPlainText();
}

}  // namespace
}  // namespace clipwell::desktop
