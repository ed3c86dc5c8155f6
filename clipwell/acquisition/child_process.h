#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/foundation/errors.h"

// Runs outside tools (the extractor, ffmpeg, ...) as child processes: always from an argument vector, never
// through a shell, in a process group of their own so that stopping one also stops whatever it started.
namespace clipwell {

// The longest line of standard output handed to on_stdout_line. An info record of a long video is a few MB on
// one line; a tool that writes without a line feed must not exhaust memory.
inline constexpr std::size_t CHILD_OUTPUT_LINE_LIMIT = std::size_t{16} << 20;

struct ChildProcessSpec {
    // arguments[0] is the program: a path, or a bare name looked up on PATH.
    std::vector<std::string> arguments;
    // Receives each line of standard output (without the line feed) as it arrives. When absent, standard
    // output is collected whole into the result instead. An exception thrown here stops the child and
    // passes out of run_child_process unchanged. A line longer than CHILD_OUTPUT_LINE_LIMIT stops the child
    // and raises ClipwellError.
    std::function<void(const std::string& line)> on_stdout_line;
    // Polled at least every `poll_interval` while the child runs; true stops the child and raises
    // DownloadCancelled.
    CancellationCheck cancel_check;
    std::chrono::milliseconds poll_interval{50};
    // How long a stopped child may take to exit after the polite signal before it is killed.
    std::chrono::milliseconds terminate_grace{500};
};

struct ChildProcessResult {
    int exit_status = 0;  // the exit code, or the number of the signal that ended the child
    bool killed_by_signal = false;
    std::string stdout_text;  // empty when lines went to on_stdout_line
    std::string stderr_text;
    bool succeeded() const { return !killed_by_signal && exit_status == 0; }
};

// The executable that `name` denotes: a name with a directory part is taken as a path, a bare name is
// searched on PATH. Absent when there is no such executable file.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// Starts the child, feeds its output, waits for it and reaps it. Whatever ends the call early (cancellation,
// an exception from the line callback) first stops the whole process group — terminate, then kill after the
// grace period — and reaps the child, so no process outlives the call. A program that cannot be started
// raises OsError (ENOENT for a missing one). A non-zero exit is returned, not raised.
ChildProcessResult run_child_process(const ChildProcessSpec& spec);

}  // namespace clipwell
