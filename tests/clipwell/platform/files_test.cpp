/*
 * Exercises writing, replacing, protecting and privately reading files against the real file
 * system. Each test works in a fresh private folder that the fixture removes afterwards; names in
 * Chinese run through many of them to cover path conversion. What the permission functions report
 * is also compared with the system's own view: the access list on Windows, the mode bits
 * elsewhere. Shared helpers write a file in one go and turn a failed private read into its error
 * code.
 */
#include "clipwell/platform/files.h"

#include <gtest/gtest.h>

#include <thread>

#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/platform/processes.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace clipwell::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(directory_); }
    fs::path directory_ = make_private_temp_dir("platform-files-");
};

// Creates the file or empties an existing one. With owner_only the access is asked for at
// creation, so there is no later step to tighten it.
void write_file(const fs::path& path, std::string_view content, FileAccess access = FileAccess::shared) {
    WritableFile file(path, FileCreation::truncate, access);
    file.write(content);
    file.sync();
    file.close();
}

TEST_F(FilesTest, WritesAtTheEndAndAtOffsets) {
    const fs::path path = directory_ / "数据.bin";
    WritableFile file(path, FileCreation::exclusive);
    // The first write fills bytes 0 to 7. Writing four bytes at offset 0 turns the dots into
    // "head", and the next plain write must still land at byte 8, not at byte 4 where write_at
    // ended.
    file.write("....tail");
    const std::uint8_t head[] = {'h', 'e', 'a', 'd'};
    file.write_at(head, sizeof head, 0);
    file.write("+more");
    file.close();
    EXPECT_EQ(read_whole_file(path), "headtail+more");
    // The file exists by now, and exclusive creation must refuse it rather than truncate it.
    EXPECT_THROW(WritableFile(path, FileCreation::exclusive), clipwell::OsError);
}

TEST_F(FilesTest, ACFileOpensUnderAChineseNameAndAppends) {
    const fs::path path = directory_ / clipwell::path_from_utf8("模型 下载.part");
    // "wb" creates the file and "ab" adds to it. The character takes three bytes in UTF-8, so each
    // fwrite reports 3 and the file ends up holding it twice.
    for (const char* mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        std::FILE* file = open_c_file(path, mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::fwrite("块", 1, 3, file), 3u);
        EXPECT_EQ(std::fclose(file), 0);
    }
    EXPECT_EQ(read_whole_file(path), "块块");
    // A missing parent folder gives a null pointer as fopen does, not an exception.
    EXPECT_EQ(open_c_file(directory_ / "missing" / "x", "rb"), nullptr);
}

TEST_F(FilesTest, ReplaceSwapsTheWholeFile) {
    const fs::path target = directory_ / "表格.xlsx";
    const fs::path source = directory_ / "表格.xlsx.tmp";
    write_file(target, "old");
    write_file(source, "new content");
    // The new content is synced before the rename and the folder after it, so that a crash should
    // not leave the target's name pointing at data that never reached the disk.
    sync_file(source);
    replace_file(source, target);
    sync_directory(directory_);
    EXPECT_EQ(read_whole_file(target), "new content");
    EXPECT_FALSE(fs::exists(source));
}

#ifdef _WIN32
// Opened the way spreadsheet programs open a workbook: others may read and write, nobody may delete or
// rename.
HANDLE open_without_delete_sharing(const fs::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(FilesTest, ReplaceWaitsOutABriefHolder) {
    const fs::path target = directory_ / "book.xlsx";
    const fs::path source = directory_ / "book.xlsx.tmp";
    write_file(target, "old");
    write_file(source, "new");
    const HANDLE holder = open_without_delete_sharing(target);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The handle closes after 200 ms, well inside the 500 ms that the next test demands of the
    // retries, so replace_file has to succeed by trying again.
    std::thread release([holder] {
        std::this_thread::sleep_for(200ms);
        ::CloseHandle(holder);
    });
    replace_file(source, target);
    // Joined before the test ends, since destroying a joinable thread terminates the program.
    release.join();
    EXPECT_EQ(read_whole_file(target), "new");
}

TEST_F(FilesTest, ReplaceOfAFileKeptOpenIsAccessDenied) {
    const fs::path target = directory_ / "book.xlsx";
    const fs::path source = directory_ / "book.xlsx.tmp";
    write_file(target, "old");
    write_file(source, "new");
    const HANDLE holder = open_without_delete_sharing(target);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Measures how long replace_file keeps trying; at least half a second has to pass before it
    // throws.
    const auto started = std::chrono::steady_clock::now();
    try {
        replace_file(source, target);
        FAIL() << "replaced a file another handle keeps open";
    } catch (const clipwell::OsError& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied) << error.what();
        // Windows error 5 is ERROR_ACCESS_DENIED. The code must map to the portable condition
        // while the text keeps the system's number.
        EXPECT_NE(std::string(error.what()).find("[WinError 5]"), std::string::npos) << error.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);  // retried before giving up
    ::CloseHandle(holder);
    // A replacement that fails must leave both files as they were, so the caller still has the new
    // content.
    EXPECT_EQ(read_whole_file(target), "old");
    EXPECT_EQ(read_whole_file(source), "new");
}

// What the DACL says, read with the system's own calls: an entry granting the current user, and none granting
// anybody else but the system and the administrators (wine shows SYSTEM on every file and keeps no
// protection flag, so the single protected entry that Windows keeps is not asked for).
void expect_dacl_of_current_user_only(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into the memory that descriptor owns, so descriptor is freed only after the last
    // entry has been read.
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    // A null DACL means full access for everyone, the opposite of an empty one, so it has to fail
    // here before the loop reads it.
    ASSERT_NE(dacl, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // The system puts the SID behind the TOKEN_USER structure in this same buffer, and User.Sid
    // points there; the buffer must live as long as user_sid is used.
    unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    ::CloseHandle(token);
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    bool user_granted = false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        ASSERT_TRUE(::GetAce(dacl, index, &entry));
        // Any other entry type fails the test, because the cast below relies on the layout of an
        // allow entry.
        ASSERT_EQ(static_cast<ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is only the first DWORD of a SID of variable length, so its address serves as
        // the SID.
        const PSID grantee = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart);
        if (::EqualSid(grantee, user_sid)) {
            user_granted = true;
        } else {
            EXPECT_TRUE(::IsWellKnownSid(grantee, WinLocalSystemSid) ||
                        ::IsWellKnownSid(grantee, WinBuiltinAdministratorsSid));
        }
    }
    EXPECT_TRUE(user_granted);
    ::LocalFree(descriptor);
}
#else
void expect_mode(const fs::path& path, fs::perms mode) {
    // symlink_status looks at the path itself instead of following a link. The mask keeps the nine
    // read, write and execute bits, so a set-group-id or sticky bit does not upset the comparison.
    EXPECT_EQ(fs::symlink_status(path).permissions() & fs::perms::all, mode);
}
#endif

TEST_F(FilesTest, OwnerOnlyFilesAndFoldersReadBack) {
    const fs::path created = directory_ / "cookies.txt";
    const fs::path made = directory_ / "key.txt";
    // The two files cover both routes: one restricted when created, the other created with
    // ordinary access and restricted afterwards.
    write_file(created, "secret", FileAccess::owner_only);
    write_file(made, "key");
    make_owner_only(made);

    const fs::path temporary = make_private_temp_dir("platform-private-");
    EXPECT_TRUE(fs::is_directory(temporary));
    EXPECT_TRUE(clipwell::path_to_utf8(temporary.filename()).starts_with("platform-private-"));
    EXPECT_NE(make_private_temp_dir("platform-private-"), temporary);

    for (const fs::path& path : {created, made, temporary}) {
        SCOPED_TRACE(clipwell::path_to_utf8(path));
        EXPECT_TRUE(is_owner_only(path));
        EXPECT_TRUE(owned_by_current_user(path));
#ifdef _WIN32
        expect_dacl_of_current_user_only(path);
#else
        // That is 0700 for a folder, which needs the execute bit to be entered, and 0600 for a
        // file.
        expect_mode(path, fs::is_directory(path) ? fs::perms::owner_all
                                                 : fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
    fs::remove_all(temporary);

    // Beside the tests, where files get what the system gives everybody's.
    const fs::path shared = fs::current_path() / ("platform-shared-" + std::to_string(current_process_id()));
    write_file(shared, "public");
    EXPECT_FALSE(is_owner_only(shared));
    EXPECT_TRUE(owned_by_current_user(shared));
    fs::remove(shared);
    // The two queries differ on a missing path: the first throws, the second answers false.
    EXPECT_THROW(is_owner_only(directory_ / "missing"), clipwell::OsError);
    EXPECT_FALSE(owned_by_current_user(directory_ / "missing"));
}

// Returns the error of a private read, or an empty code when the read succeeds; exceptions other
// than OsError pass through and fail the test.
std::error_code read_error(const fs::path& path, std::uint64_t max_bytes) {
    try {
        read_private_file(path, max_bytes);
    } catch (const clipwell::OsError& error) {
        return error.code();
    }
    return {};
}

TEST_F(FilesTest, APrivateFileIsReadOnlyWhenItIsAPlainFileWithinItsSize) {
    const fs::path plain = directory_ / "设置.json";
    write_file(plain, "0123456789");
    // The limit is inclusive: the ten bytes pass with a limit of 10 and are refused with 9.
    EXPECT_EQ(read_private_file(plain, 10), "0123456789");
    EXPECT_TRUE(is_owner_only(plain)) << "made the owner's alone on the way";
    EXPECT_EQ(read_error(plain, 9), std::errc::file_too_large);
#ifndef _WIN32
    const fs::path link = directory_ / "link.json";
    fs::create_symlink(plain, link);
    // The link is refused although its target is a readable plain file of fitting size. The
    // condition is ELOOP, which POSIX open gives for a link under O_NOFOLLOW.
    EXPECT_EQ(read_error(link, 100), std::errc::too_many_symbolic_link_levels);
    const fs::path fifo = directory_ / "fifo.json";
    // Nobody opens the other end, and a blocking open for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_error(fifo, 100), std::errc::invalid_argument) << "refused at once, never waited on";
    EXPECT_EQ(read_error(directory_, 100), std::errc::invalid_argument);
#endif
}

TEST_F(FilesTest, APrivateFolderIsMadeOrTightened) {
    // Two levels are missing here, so parents have to be created as well, while loose exists with
    // access for everybody and has to be narrowed.
    const fs::path made = directory_ / "新" / "Clipwell";
    const fs::path loose = directory_ / "loose";
    fs::create_directory(loose);
    fs::permissions(loose, fs::perms::all);
    for (const fs::path& folder : {made, loose}) {
        SCOPED_TRACE(clipwell::path_to_utf8(folder));
        make_private_folder(folder);
        EXPECT_TRUE(is_owner_only(folder));
    }
    make_private_folder(made);  // once more: there already
    write_file(directory_ / "a-file", "x");
    // A plain file stands where the parent folder should be. The test asks for some exception
    // without fixing its type.
    EXPECT_THROW(make_private_folder(directory_ / "a-file" / "x"), std::exception);
}

}  // namespace
