/*
 * Checks the home folder of the current user and of an unknown one, and that a child writing into
 * a pipe does not take its output for a terminal.
 */
#include "clipwell/platform/user_paths.h"

#include <gtest/gtest.h>

#include "clipwell/platform/console.h"
#include "platform_child_run.h"

namespace {

using namespace clipwell::platform;

TEST(UserPaths, TheCurrentUserHasAHomeFolderAndAnUnknownUserNone) {
    const auto home = home_directory();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*home)) << clipwell::path_to_utf8(*home);
    // An unknown name gives no value, not an exception.
    EXPECT_EQ(home_directory("clipwell-no-such-user"), std::nullopt);
}

TEST(Console, AChildWritingIntoAPipeIsNotOnATerminal) {
    ChildProcess child(platform_test::child_program(), {"platform_child", "terminal"});
    EXPECT_EQ(platform_test::read_line(child), "not a terminal");
}

}  // namespace
