/*
 * Checks that a file lock shuts out other processes as well as a second attempt in the same
 * process, and that it ends by release or by the holder's death. A child in "lock" mode plays the
 * rival and reports "locked" or "busy" on its first line.
 */
#include "clipwell/platform/file_lock.h"

#include <gtest/gtest.h>

#include "clipwell/platform/files.h"
#include "platform_child_run.h"

namespace {

using namespace clipwell::platform;
using namespace std::chrono_literals;
using platform_test::child_program;

class FileLockTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(directory_); }
    // lock_file_ is built from directory_ and lock_argument_ from lock_file_; members initialize
    // in declaration order, so keep this one.
    std::filesystem::path directory_ = make_private_temp_dir("platform-lock-");
    std::filesystem::path lock_file_ = directory_ / "运行.lock";
    std::string lock_argument_ = clipwell::path_to_utf8(lock_file_);
};

TEST_F(FileLockTest, AnotherProcessCannotTakeAHeldLock) {
    auto lock = FileLock::try_acquire(lock_file_);
    ASSERT_TRUE(lock.has_value());
    {
        ChildProcess child(child_program(), {"platform_child", "lock", lock_argument_});
        EXPECT_EQ(platform_test::read_line(child), "busy");
    }
    lock->release();
    ChildProcess child(child_program(), {"platform_child", "lock", lock_argument_});
    EXPECT_EQ(platform_test::read_line(child), "locked");
}

TEST_F(FileLockTest, AKilledHolderLeavesTheLockFree) {
    ChildProcess child(child_program(), {"platform_child", "lock", lock_argument_});
    ASSERT_EQ(platform_test::read_line(child), "locked");
    EXPECT_FALSE(FileLock::try_acquire(lock_file_).has_value());
    // The child would otherwise sleep a minute holding the lock, so only its end can free it here.
    child.stop(0ms);
    EXPECT_TRUE(FileLock::try_acquire(lock_file_).has_value());
    EXPECT_TRUE(std::filesystem::exists(lock_file_));
}

TEST_F(FileLockTest, AMovedLockIsReleasedOnce) {
    auto first = FileLock::try_acquire(lock_file_);
    ASSERT_TRUE(first.has_value());
    FileLock moved = std::move(*first);
    // Destroying the moved-from object must not free the lock that moved now holds.
    first.reset();
    EXPECT_FALSE(FileLock::try_acquire(lock_file_).has_value());
    moved.release();
    EXPECT_TRUE(FileLock::try_acquire(lock_file_).has_value());
}

}  // namespace
