// The core's portable code over the Windows half: what a user meets when a spreadsheet program keeps the
// workbook open, Chinese names on the way through (paths, the environment, a .env file), and a cancelled
// child run that leaves nothing running.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "../platform_child_run.h"
#include "clipwell/acquisition/child_process.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/dotenv.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/files.h"
#include "clipwell/platform/user_paths.h"

namespace {

namespace fs = std::filesystem;

TEST(CoreOnWindows, AWorkbookKeptOpenIsNotReplacedAndNoTemporaryStays) {
    const clipwell::PrivateTempDir directory("foundation-");
    const fs::path workbook = directory.path() / clipwell::path_from_utf8("视频任务.xlsx");
    clipwell::atomic_write_file(workbook, "first");
    // The second save covers replacing an existing workbook while nobody holds it.
    clipwell::atomic_write_file(workbook, "second");
    EXPECT_EQ(clipwell::read_text_file(workbook), "second");

    // Without FILE_SHARE_DELETE others may still read and write the workbook, but it cannot be
    // renamed or replaced while this handle is open.
    const HANDLE holder = ::CreateFileW(workbook.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    try {
        clipwell::atomic_write_file(workbook, "third");
        ADD_FAILURE() << "replaced a workbook that another program keeps open";
    } catch (const clipwell::OsError& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied) << error.what();
        // The message has to name the workbook in readable Chinese.
        EXPECT_NE(std::string(error.what()).find("视频任务.xlsx"), std::string::npos) << error.what();
    }
    ::CloseHandle(holder);
    EXPECT_EQ(clipwell::read_text_file(workbook), "second");
    // The workbook is the one entry left, so the failed save has removed its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

// Beside the tests, where a new file gets what the system gives everybody's: a secret saved there over a file
// others may read is still the user's alone, as is the first one saved.
TEST(CoreOnWindows, APrivateSaveIsTheUsersAloneWhereFilesAreShared) {
    const fs::path shared = fs::current_path() / clipwell::path_from_utf8("模型设置-共享.json");
    const fs::path fresh = fs::current_path() / clipwell::path_from_utf8("模型设置-新.json");
    clipwell::write_text_file(shared, "readable by others");
    // Guards the premise: if files here were private from the start, the checks below would prove
    // nothing.
    ASSERT_FALSE(clipwell::platform::is_owner_only(shared));
    clipwell::save_private_file(shared, "secret");
    clipwell::save_private_file(fresh, "secret");
    for (const fs::path& path : {shared, fresh}) {
        EXPECT_EQ(clipwell::read_text_file(path), "secret");
        EXPECT_TRUE(clipwell::platform::is_owner_only(path));
        // These files lie in the working directory and not in a temporary folder, so nothing else
        // removes them. A leftover would also turn the "fresh" case into an overwrite on the next
        // run.
        fs::remove(path);
    }
}

TEST(CoreOnWindows, TildeIsTheUserProfileWithEitherSeparator) {
    const auto home = clipwell::platform::home_directory();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(clipwell::expand_user("~"), *home);
    // A narrow literal would become a path through the ANSI code page: text that may hold Chinese goes
    // through path_from_utf8.
    EXPECT_EQ(clipwell::expand_user(clipwell::path_from_utf8("~\\视频")),
              *home / clipwell::path_from_utf8("视频"));
    // Compared as text because path comparison on Windows treats both separators as equal; this
    // way the forward slash has to survive the expansion.
    EXPECT_EQ(clipwell::path_to_utf8(clipwell::expand_user(clipwell::path_from_utf8("~/视频"))),
              clipwell::path_to_utf8(*home) + "/视频");
}

TEST(CoreOnWindows, ACancelledChildRunLeavesNothingRunning) {
    const std::string helper = clipwell::path_to_utf8(platform_test::child_program());
    // The line callback fills these and the cancel check reads them. The grandchild's id is
    // extracted last, so once it is nonzero both are known and the run may be cancelled.
    long long child_id = 0, grandchild_id = 0;
    try {
        clipwell::run_child_process({
            .arguments = {helper, "tree", helper},
            .on_stdout_line =
                [&](const std::string& line) { std::istringstream(line) >> child_id >> grandchild_id; },
            .cancel_check = [&] { return grandchild_id != 0; },
        });
        ADD_FAILURE() << "the run was not cancelled";
    } catch (const clipwell::DownloadCancelled&) {
    }
    // Shows that the cancellation came after the ids were read; with 0 the checks below would pass
    // for no reason.
    ASSERT_NE(grandchild_id, 0);
    for (const long long id : {child_id, grandchild_id}) {
        // Asked once and without waiting: run_child_process must not throw before the whole tree
        // has ended.
        EXPECT_FALSE(clipwell::platform::process_running(id)) << id;
    }
}

TEST(CoreOnWindows, AChildRunHandsOverLinesAndTheExitStatus) {
    const std::string helper = clipwell::path_to_utf8(platform_test::child_program());
    std::vector<std::string> lines;
    clipwell::ChildProcessSpec spec;
    spec.arguments = {helper, "chinese"};
    spec.on_stdout_line = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(clipwell::run_child_process(spec).succeeded());
    std::string joined;
    // Lines arrive without their line feed, so adding one to each of the two lines has to restore
    // the helper's text byte for byte.
    for (const std::string& line : lines) joined += line + "\n";
    EXPECT_EQ(joined, platform_test::CHINESE_TEXT);

    clipwell::ChildProcessSpec failing;
    failing.arguments = {helper, "bad"};
    const auto failed = clipwell::run_child_process(failing);
    // An unknown mode ends the helper with 2. That comes back as a result with the error text, not
    // as an exception.
    EXPECT_EQ(failed.exit_status, 2);
    EXPECT_NE(failed.stderr_text.find("unknown mode"), std::string::npos);
}

// Libraries that read the environment through the C runtime (curl among them) see what the program sets.
TEST(CoreOnWindows, TheCRuntimeSeesWhatIsSet) {
    // A plain ASCII value can be read through the narrow getenv. The Chinese one is read through
    // _wgetenv, since the narrow form depends on the ANSI code page.
    clipwell::platform::set_environment_variable("CLIPWELL_PLATFORM_TEST_CRT", "plain");
    ASSERT_NE(std::getenv("CLIPWELL_PLATFORM_TEST_CRT"), nullptr);
    EXPECT_STREQ(std::getenv("CLIPWELL_PLATFORM_TEST_CRT"), "plain");
    clipwell::platform::set_environment_variable("CLIPWELL_PLATFORM_TEST_CRT", "中文值");
    ASSERT_NE(::_wgetenv(L"CLIPWELL_PLATFORM_TEST_CRT"), nullptr);
    EXPECT_EQ(std::wstring(::_wgetenv(L"CLIPWELL_PLATFORM_TEST_CRT")), L"中文值");
}

TEST(CoreOnWindows, DotenvValuesInChineseArriveIntactAndDoNotOverride) {
    const clipwell::PrivateTempDir directory("dotenv-");
    // Set before loading, so it must win over the file's own line for the same name.
    clipwell::platform::set_environment_variable("CLIPWELL_PLATFORM_TEST_KEPT", "已有");
    clipwell::write_text_file(directory.path() / ".env",
                              "CLIPWELL_PLATFORM_TEST_DOTENV=\"模型 ${CLIPWELL_PLATFORM_TEST_KEPT}\"\n"
                              "CLIPWELL_PLATFORM_TEST_KEPT=新值\n");
    clipwell::load_dotenv(directory.path() / ".env");
    // The reference in the quoted value is expanded from the environment, so the text ends in the
    // value set above and not in the one from the file.
    EXPECT_EQ(clipwell::platform::environment_variable("CLIPWELL_PLATFORM_TEST_DOTENV"), "模型 已有");
    EXPECT_EQ(clipwell::platform::environment_variable("CLIPWELL_PLATFORM_TEST_KEPT"), "已有");
}

}  // namespace
