/*
 * Runs real child processes to check how arguments, output, exit codes and process trees behave.
 * Most tests start the helper program in one of its modes and read what it reports, either its
 * first line while it keeps running or everything up to its end. The quoting of Windows command
 * lines is also tested as plain text. Tests of process trees learn the ids from the helper's
 * output and then poll the system until those processes are gone.
 */
#include "clipwell/platform/processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "clipwell/foundation/system_errors.h"
#include "clipwell/platform/files.h"
#include "platform_child_run.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

using namespace clipwell::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform_test::child_program;

// One set of arguments that must come through unchanged; the name labels a failure in the trace.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
};

// Shared by the round trip through a child and, on Windows, by the check against the system's
// splitter. The cases aim at the places where Windows quoting goes wrong: quotes, backslashes
// before quotes or at the end, and empty arguments.
const std::vector<ArgumentCase> ARGUMENT_CASES = {
    {"plain words", {"a", "b", "c"}},
    {"spaces and tabs", {"with space", "tab\there", "  leading and trailing  "}},
    {"quotes", {"say \"hi\"", "\"", "\"\"", "a\"b\"c"}},
    {"backslashes before quotes", {"a\\\"b", "a\\\\\"b", "\\\"", "\\\\\\\"quoted\\\\\""}},
    {"trailing backslashes", {"dir\\", "with space\\", "two\\\\", "C:\\Program Files\\"}},
    {"backslashes elsewhere", {"C:\\path\\to\\file.txt", "\\\\server\\share", "a\\b c"}},
    {"empty arguments", {"", "x", "", ""}},
    {"Chinese", {"中文", "带 空格 的 中文", "引号\"中文\"", "😀\\"}},
    {"shell characters stay text", {"a&b|c>d<e^f", "%PATH%", "$HOME", "`x`;y", "!x!"}},
};

// Creation is exclusive, so the path must not exist yet.
void write_script(const fs::path& path) {
    WritableFile file(path, FileCreation::exclusive);
    file.write("@echo off\r\n");
    file.close();
}

// Undoes the output of the helper's "args" mode, where a NUL ends each argument instead of
// separating them. "a", NUL, NUL gives "a" and an empty string, so empty arguments survive; text
// after the last NUL is dropped.
std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

TEST(ChildProcesses, ArgumentsReachTheChildUnchanged) {
    for (const ArgumentCase& test : ARGUMENT_CASES) {
        SCOPED_TRACE(test.name);
        // The first entry takes the place of argv[0] and the second picks the mode; the helper
        // echoes from index 2 on, which leaves exactly the arguments of the case.
        std::vector<std::string> arguments{"platform_child", "args"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        ChildProcess child(child_program(), arguments);
        const auto finished = platform_test::run_to_end(child);
        EXPECT_EQ(finished.status.code, 0) << finished.output.err;
        EXPECT_EQ(split_at_nul(finished.output.out), test.arguments);
    }
}

// The quoting itself, checked on every system (the round trips through a child need Windows to mean
// anything).
TEST(ChildProcesses, CommandLineQuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"plain words stay bare", {"tool", "a", "b"}, "tool a b"},
        {"a space or tab quotes", {"with space", "tab\there"}, "\"with space\" \"tab\there\""},
        {"a quote is escaped", {"a\"b"}, "\"a\\\"b\""},
        {"backslashes before a quote double", {"a\\\"b"}, "\"a\\\\\\\"b\""},
        {"backslashes elsewhere stay", {"C:\\dir\\", "\\\\server\\share"}, "C:\\dir\\ \\\\server\\share"},
        {"trailing backslashes of a quoted one double", {"with space\\"}, "\"with space\\\\\""},
        {"an empty argument is kept", {"", "x"}, "\"\" x"},
        {"shell characters are not quoted", {"a&b|c", "%PATH%"}, "a&b|c %PATH%"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(windows_command_line(test.arguments), test.line);
    }
}

#ifdef _WIN32
// The system's own splitter, without a child in between.
TEST(ChildProcesses, CommandLineSplitsBackByCommandLineToArgvW) {
    for (const ArgumentCase& test : ARGUMENT_CASES) {
        SCOPED_TRACE(test.name);
        // A realistic program path goes first because CommandLineToArgvW parses the first argument
        // by simpler rules, in which backslashes do not escape quotes. The test strings therefore
        // start at the second place.
        std::vector<std::string> arguments{"C:\\Program Files\\tool.exe"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const std::string line = windows_command_line(arguments);
        // The first call only measures. With an explicit length the count leaves out a terminating
        // NUL, so the string gets exactly the converted text and c_str() supplies the terminator.
        std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(
                              CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
                          L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                              static_cast<int>(wide.size()));
        int count = 0;
        wchar_t** split = ::CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < count; ++i) {
            // A length of -1 makes the size include the terminating NUL, which the resize below
            // takes off again; otherwise no argument would compare equal.
            const int size = ::WideCharToMultiByte(CP_UTF8, 0, split[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(static_cast<std::size_t>(size), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, split[i], -1, text.data(), size, nullptr, nullptr);
            text.resize(text.size() - 1);
            back.push_back(text);
        }
        ::LocalFree(split);
        EXPECT_EQ(back, arguments) << line;
    }
}
#endif

TEST(ChildProcesses, UTF8OutputArrivesByteExact) {
    ChildProcess child(child_program(), {"platform_child", "chinese"});
    const auto finished = platform_test::run_to_end(child);
    EXPECT_EQ(finished.status.code, 0) << finished.output.err;
    // The helper writes in binary mode, so a line feed that arrived as CR LF or a re-encoded
    // character would show up here.
    EXPECT_EQ(finished.output.out, platform_test::CHINESE_TEXT);
}

TEST(ChildProcesses, ExitCodeAndStandardErrorComeBack) {
    ChildProcess child(child_program(), {"platform_child", "no-such-mode"}, false);
    const auto finished = platform_test::run_to_end(child);
    // An unknown mode makes the helper write to standard error and return 2, an ordinary exit and
    // not a signal.
    EXPECT_EQ(finished.status.code, 2);
    EXPECT_FALSE(finished.status.by_signal);
    EXPECT_EQ(finished.output.out, "");
    EXPECT_NE(finished.output.err.find("unknown mode"), std::string::npos);
}

TEST(ChildProcesses, MissingProgramRaisesNoSuchFile) {
    const auto missing = child_program().parent_path() / "no-such-program.exe";
    try {
        // The failure has to surface from the constructor, since nothing after it would ask the
        // child for a status.
        ChildProcess child(missing, {"no-such-program"});
        FAIL() << "started a missing program";
    } catch (const clipwell::OsError& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.what();
    }
    // A name that already contains a folder is answered from that path: nothing if the file is
    // missing, the same path if it is there.
    EXPECT_EQ(find_executable(clipwell::path_to_utf8(missing)), std::nullopt);
    EXPECT_EQ(find_executable(clipwell::path_to_utf8(child_program())), child_program());
}

// PATH set for one test, the old value back afterwards.
class SearchPath {
  public:
    explicit SearchPath(const std::string& value) {
        const char* old = std::getenv("PATH");
        // Copied before the change, because setenv may invalidate the pointer that getenv
        // returned.
        if (old) old_ = old;
        set(value);
    }
    // The variable belongs to the whole process, so the old value has to return even when an
    // assertion leaves the test early.
    ~SearchPath() { set(old_); }

  private:
    static void set(const std::string& value) {
#ifdef _WIN32
        // find_executable reads the process's own (UTF-16) environment.
        ::SetEnvironmentVariableW(L"PATH", clipwell::path_from_utf8(value).c_str());
#else
        ::setenv("PATH", value.c_str(), 1);
#endif
    }
    std::string old_;
};

TEST(ChildProcesses, BareNamesAreSearchedOnPath) {
    const fs::path scripts = make_private_temp_dir("platform-path-");
    write_script(scripts / "tool.cmd");
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    const std::string directory = clipwell::path_to_utf8(child_program().parent_path());
    // The helper's folder comes last, so the search must get past a folder without a match and a
    // quoted one that does not exist.
    SearchPath path(clipwell::path_to_utf8(scripts) + separator + "\"no such folder\"" + separator +
                    directory);
#ifdef _WIN32
    // The ending comes from PATHEXT; batch files run through cmd.exe and are never found or started.
    EXPECT_EQ(find_executable("clipwell_platform_child"), child_program());
    EXPECT_EQ(find_executable("tool"), std::nullopt);
    EXPECT_EQ(find_executable("tool.cmd"), std::nullopt);
    EXPECT_THROW(ChildProcess(scripts / "tool.cmd", {"tool"}), clipwell::OsError);
#else
    EXPECT_EQ(find_executable("clipwell_platform_child"), child_program());
#endif
    EXPECT_EQ(find_executable("clipwell-no-such-program"), std::nullopt);
    fs::remove_all(scripts);
}

// Parses the "<id> <id>" line of the "tree" and "orphan" modes. An id that cannot be read stays 0,
// which callers must rule out, as no process with that id counts as running.
std::pair<long long, long long> read_two_ids(ChildProcess& child) {
    std::istringstream line(platform_test::read_line(child));
    long long first = 0, second = 0;
    line >> first >> second;
    return {first, second};
}

// Polls every 20 ms, because a grandchild cannot be waited for like a child of one's own. The
// process is checked before the deadline, so one that has already ended counts even with a limit
// of zero.
bool ends_within(long long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ChildProcesses, StopEndsTheChildAndWhatItStarted) {
    const std::string helper = clipwell::path_to_utf8(child_program());
    ChildProcess child(child_program(), {"platform_child", "tree", helper});
    // The helper writes this line only after the grandchild has reported its own id, so both
    // processes have started once it arrives.
    const auto [child_id, grandchild_id] = read_two_ids(child);
    ASSERT_TRUE(process_running(child_id));
    ASSERT_TRUE(process_running(grandchild_id));
    EXPECT_TRUE(child.group_alive());
    EXPECT_EQ(child.try_wait(), std::nullopt);

    child.stop(2s);
    // The exit status must be there as soon as stop returns, without another wait; the ids
    // themselves may take a little longer to vanish.
    EXPECT_TRUE(child.try_wait().has_value());
    EXPECT_FALSE(child.group_alive());
    EXPECT_TRUE(ends_within(child_id, 5s));
    EXPECT_TRUE(ends_within(grandchild_id, 5s));
}

TEST(ChildProcesses, TheTreeEndsWhenItsParentDies) {
    const std::string helper = clipwell::path_to_utf8(child_program());
    // The middle process starts a child and a grandchild, reports their ids and ends without cleaning up.
    ChildProcess middle(child_program(), {"platform_child", "orphan", helper});
    const auto [child_id, grandchild_id] = read_two_ids(middle);
    // Without this check an unreadable line would give id 0, and the waits below would succeed
    // without testing anything.
    ASSERT_GT(grandchild_id, 0);
    EXPECT_TRUE(ends_within(child_id, 10s));
    EXPECT_TRUE(ends_within(grandchild_id, 10s));
    const auto finished = platform_test::run_to_end(middle);
    // 3 is the value the helper passes to _Exit, which proves that it left by the route without
    // destructors and not through an error.
    EXPECT_EQ(finished.status.code, 3);
}

TEST(ChildProcesses, CurrentProcessRunsAndNonsenseIdsDoNot) {
    EXPECT_TRUE(process_running(current_process_id()));
    const auto executable = current_executable();
    ASSERT_TRUE(executable.has_value());
    // The tests and their child are built side by side.
    EXPECT_TRUE(std::filesystem::equivalent(child_program().parent_path(), executable->parent_path()));
    // For POSIX kill, zero and negative ids address process groups, so passing them on could
    // report a group as a running process.
    EXPECT_FALSE(process_running(0));
    EXPECT_FALSE(process_running(-5));
}

}  // namespace
