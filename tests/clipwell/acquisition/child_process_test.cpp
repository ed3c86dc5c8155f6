/*
 * Runs real shell commands through run_child_process and checks what comes back: captured text,
 * exit status, lines handed to a callback, and exceptions. One helper wraps a script into a spec
 * for sh, the other builds a cancellation check that turns true after a delay. The tests about
 * stopping let the script print a process id, pick it up from the line callback or the captured
 * output, and look that process up once the call has returned or thrown.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/child_process_internal.h"
#include "clipwell/foundation/system_errors.h"
#include "processes.h"
#include "test_support.h"

namespace clipwell {
namespace {

using Clock = std::chrono::steady_clock;
using clipwell::testing::error_text;
using clipwell::testing::process_running;

ChildProcessSpec shell(const std::string& script) {
    ChildProcessSpec spec;
    spec.arguments = {"sh", "-c", script};
    return spec;
}

// The delay counts from the moment the check is built, not from the start of the child, so build
// it right before the run.
CancellationCheck cancel_after(std::chrono::milliseconds delay) {
    const auto start = Clock::now();
    return [start, delay] { return Clock::now() - start >= delay; };
}

TEST(ChildProcess, CollectsOutputErrorAndExitStatus) {
    const ChildProcessResult result =
        run_child_process(shell("printf 'a\\nb'; echo 'went wrong' >&2; exit 3"));
    EXPECT_EQ(result.stdout_text, "a\nb");
    EXPECT_EQ(result.stderr_text, "went wrong\n");
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_FALSE(result.succeeded());
    try {
        check_child_process(result, "sh");
        FAIL() << "expected ChildProcessError";
    } catch (const ChildProcessError& error) {
        EXPECT_EQ(error.exit_status(), 3);
        // The second argument supplies the name in the message, and the child's error text follows
        // unchanged, with its line feed.
        EXPECT_EQ(std::string(error.what()), "sh exited with status 3: went wrong\n");
    }

    // Arguments reach the program as they are: no shell sees them.
    ChildProcessSpec spec;
    // printf repeats its format for each remaining argument, so three arguments give three pieces
    // ending in "|". A shell would have expanded $HOME and split the command at the semicolon.
    spec.arguments = {"printf", "%s|", "$HOME", "a b", "; rm -rf /"};
    EXPECT_EQ(run_child_process(spec).stdout_text, "$HOME|a b|; rm -rf /|");
}

TEST(ChildProcess, DeliversLinesAsTheyArrive) {
    // Covers three line ends: CRLF, a plain line feed, and none. The callback gets the text
    // without its ending, and the unfinished tail "three" once the output closes.
    ChildProcessSpec spec = shell("printf 'one\\r\\ntwo\\n'; sleep 0.2; printf 'three'");
    std::vector<std::string> lines;
    spec.on_stdout_line = [&](const std::string& line) { lines.push_back(line); };
    const ChildProcessResult result = run_child_process(spec);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    // Lines that went to the callback are not collected in the result as well.
    EXPECT_EQ(result.stdout_text, "");
}

// A tool writing without a line feed used to grow the pending line until memory ran out.
TEST(ChildProcess, AnOverlongOutputLineStopsTheChild) {
    struct Case {
        const char* name;
        std::string command;
        std::vector<std::size_t> lengths;  // of the lines delivered before the stop
    };
    const std::string limit = std::to_string(CHILD_OUTPUT_LINE_LIMIT);
    // In the first case "first" arrives with length 5 and the endless run after it never does. In
    // the second, head gives exactly the limit and "b" makes it one more: that line is dropped
    // although a line feed follows, and "after" is not delivered either.
    for (const Case& c : std::vector<Case>{
             {"endless", "echo first; tr '\\0' a </dev/zero", {5}},
             {"just over, then a line feed",
              "head -c " + limit + " /dev/zero | tr '\\0' a; echo b; echo after",
              {}},
         }) {
        SCOPED_TRACE(c.name);
        ChildProcessSpec spec = shell(c.command);
        std::vector<std::size_t> lengths;
        spec.on_stdout_line = [&](const std::string& line) { lengths.push_back(line.size()); };
        EXPECT_EQ(error_text([&] { run_child_process(spec); }), "sh 输出的一行超过 16 MiB，已停止该程序。");
        EXPECT_EQ(lengths, c.lengths);
    }
    // A line of exactly the limit still arrives whole.
    ChildProcessSpec spec = shell("head -c " + limit + " /dev/zero | tr '\\0' a; echo");
    std::vector<std::size_t> lengths;
    spec.on_stdout_line = [&](const std::string& line) { lengths.push_back(line.size()); };
    EXPECT_TRUE(run_child_process(spec).succeeded());
    // The lone line feed from echo ends a line of exactly the limit, so the bound is inclusive.
    EXPECT_EQ(lengths, std::vector<std::size_t>{CHILD_OUTPUT_LINE_LIMIT});
}

TEST(ChildProcess, AnExceptionFromTheLineCallbackStopsTheWholeGroup) {
    // The shell starts a grandchild and reports its id; stopping must reach the grandchild too.
    ChildProcessSpec spec = shell("sleep 30 & echo $!; wait");
    pid_t grandchild = 0;
    spec.on_stdout_line = [&](const std::string& line) {
        // The shell prints the id before it waits, so the exception is thrown while both the shell
        // and its sleep are still running.
        grandchild = static_cast<pid_t>(std::stol(line));
        throw std::runtime_error("stop here");
    };
    EXPECT_THROW(run_child_process(spec), std::runtime_error);
    // Zero would mean that the callback never ran, and the next check would then prove nothing.
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(process_running(grandchild));
}

TEST(ChildProcess, CancellationWhileTheChildIsSilentStopsItPromptly) {
    // exec puts sleep in the place of the shell under the same id, so the printed id names the
    // process that must be stopped.
    for (const char* script : {"echo $$; exec sleep 30",
                               // closes its output first: the wait for its exit is polled as well
                               "echo $$; exec >&- 2>&-; exec sleep 30"}) {
        SCOPED_TRACE(script);
        ChildProcessSpec spec = shell(script);
        pid_t child = 0;
        spec.on_stdout_line = [&](const std::string& line) { child = static_cast<pid_t>(std::stol(line)); };
        spec.cancel_check = cancel_after(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        EXPECT_THROW(run_child_process(spec), DownloadCancelled);
        // Ten seconds leaves room for a slow machine after the 300 ms delay, yet is far below the
        // 30 seconds of the sleep, so passing means the child was not waited out.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        ASSERT_GT(child, 0);
        EXPECT_FALSE(process_running(child));
    }
}

TEST(ChildProcess, NothingOfTheGroupOutlivesANormalExit) {
    // The sleep's output is redirected so that it does not hold the pipes open. Otherwise reading
    // to the end of the output could last as long as the sleep, and the id would be checked too
    // late.
    const ChildProcessResult result = run_child_process(shell("sleep 30 >/dev/null 2>&1 & echo $!"));
    const pid_t leftover = static_cast<pid_t>(std::stol(result.stdout_text));
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(process_running(leftover));
}

TEST(ChildProcess, MissingProgramAndEarlyCancellation) {
    ChildProcessSpec missing;
    missing.arguments = {"/nonexistent/clipwell-tool"};
    try {
        run_child_process(missing);
        FAIL() << "expected OsError";
    } catch (const OsError& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(find_executable("clipwell-no-such-tool"));
    EXPECT_TRUE(find_executable("sh"));

    // The check is true from the start, so cancellation has to win even over a script that exits
    // at once.
    ChildProcessSpec cancelled = shell("exit 0");
    cancelled.cancel_check = [] { return true; };
    EXPECT_THROW(run_child_process(cancelled), DownloadCancelled);
}

}  // namespace
}  // namespace clipwell
