// The foundation's file helpers on the Windows half: what a user meets when a spreadsheet program keeps the
// workbook open, and Chinese names on the way through.
#include <windows.h>

#include <gtest/gtest.h>

#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/private_temp_dir.h"
#include "reelnote/foundation/system_errors.h"
#include "reelnote/platform/user_paths.h"

namespace {

namespace fs = std::filesystem;

TEST(FoundationOnWindows, AWorkbookKeptOpenIsNotReplacedAndNoTemporaryStays) {
    const reelnote::PrivateTempDir directory("foundation-");
    const fs::path workbook = directory.path() / reelnote::path_from_utf8("视频任务.xlsx");
    reelnote::atomic_write_file(workbook, "first");
    reelnote::atomic_write_file(workbook, "second");
    EXPECT_EQ(reelnote::read_text_file(workbook), "second");

    const HANDLE holder = ::CreateFileW(workbook.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    try {
        reelnote::atomic_write_file(workbook, "third");
        ADD_FAILURE() << "replaced a workbook that another program keeps open";
    } catch (const reelnote::OsError& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied) << error.what();
        EXPECT_NE(std::string(error.what()).find("视频任务.xlsx"), std::string::npos) << error.what();
    }
    ::CloseHandle(holder);
    EXPECT_EQ(reelnote::read_text_file(workbook), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

TEST(FoundationOnWindows, TildeIsTheUserProfileWithEitherSeparator) {
    const auto home = reelnote::platform::home_directory();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(reelnote::expand_user("~"), *home);
    // A narrow literal would become a path through the ANSI code page: text that may hold Chinese goes
    // through path_from_utf8.
    EXPECT_EQ(reelnote::expand_user(reelnote::path_from_utf8("~\\视频")),
              *home / reelnote::path_from_utf8("视频"));
    EXPECT_EQ(reelnote::path_to_utf8(reelnote::expand_user(reelnote::path_from_utf8("~/视频"))),
              reelnote::path_to_utf8(*home) + "/视频");
}

}  // namespace
