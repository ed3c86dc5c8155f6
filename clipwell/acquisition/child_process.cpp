#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/child_process_internal.h"

#include <system_error>
#include <thread>

#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/platform/processes.h"

namespace clipwell {

namespace {

using Clock = std::chrono::steady_clock;

// Standard error is kept for the failure message; a tool that writes without end must not exhaust memory.
constexpr std::size_t STDERR_LIMIT = 1 << 20;

// Until the child has been reaped, leaving scope (also by an exception) stops its whole group, so nothing the
// child started keeps running either.
struct StopUnlessReaped {
    platform::ChildProcess& child;
    std::chrono::milliseconds grace;
    bool reaped = false;
    ~StopUnlessReaped() {
        if (!reaped) child.stop(grace);
    }
};

// The executable `program_name` denotes; a program that cannot be found raises OsError (ENOENT).
std::filesystem::path program_path(const std::string& program_name) {
    auto program = platform::find_executable(program_name);
    if (!program) {
        throw OsError(std::make_error_code(std::errc::no_such_file_or_directory), "cannot start program",
                      path_from_utf8(program_name));
    }
    return std::move(*program);
}

// Cuts standard output into lines for the caller's line callback, however the reads split it.
class LineSplitter {
  public:
    explicit LineSplitter(const ChildProcessSpec& spec) : spec_(spec) {}

    void feed(const std::string& text) {
        pending_ += text;
        std::size_t start = 0, end;
        while ((end = pending_.find('\n', std::max(start, scanned_))) != std::string::npos) {
            if (end - start > CHILD_OUTPUT_LINE_LIMIT) throw_line_too_long();
            std::string line = pending_.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            spec_.on_stdout_line(line);
        }
        pending_.erase(0, start);
        scanned_ = pending_.size();
        if (pending_.size() > CHILD_OUTPUT_LINE_LIMIT) throw_line_too_long();
    }

    // The last line, when the output did not end with a line feed.
    void flush() {
        if (pending_.empty()) return;
        std::string line;
        line.swap(pending_);
        spec_.on_stdout_line(line);
    }

  private:
    [[noreturn]] void throw_line_too_long() const {
        throw ClipwellError(path_to_utf8(path_from_utf8(spec_.arguments.front()).filename()) +
                            " 输出的一行超过 " + std::to_string(CHILD_OUTPUT_LINE_LIMIT >> 20) +
                            " MiB，已停止该程序。");
    }

    const ChildProcessSpec& spec_;
    std::string pending_;      // standard output not yet ended by a line feed
    std::size_t scanned_ = 0;  // how much of `pending_` is known to hold no line feed
};

// Reads both streams until the child closes them: standard output to the line callback or into the result,
// the tail of standard error into the result.
void read_until_closed(platform::ChildProcess& child, const ChildProcessSpec& spec,
                       ChildProcessResult& result) {
    LineSplitter lines(spec);
    platform::ChildOutput output;
    for (bool open = true; open;) {
        open = child.read_some(output, spec.poll_interval);
        if (!output.err.empty()) {
            result.stderr_text += output.err;
            if (result.stderr_text.size() > STDERR_LIMIT) {
                result.stderr_text.erase(0, result.stderr_text.size() - STDERR_LIMIT);
            }
            output.err.clear();
        }
        if (!output.out.empty()) {
            if (spec.on_stdout_line) {
                lines.feed(output.out);
            } else {
                result.stdout_text += output.out;
            }
            output.out.clear();
        }
        _raise_if_cancelled(spec.cancel_check);
    }
    if (spec.on_stdout_line) lines.flush();
}

// Both streams are closed; the child may still be running (or have handed them on) until it exits.
platform::ExitStatus wait_for_exit(platform::ChildProcess& child, const ChildProcessSpec& spec) {
    auto next_check = Clock::now() + spec.poll_interval;
    std::optional<platform::ExitStatus> status;
    while (!(status = child.try_wait())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Clock::now() >= next_check) {
            _raise_if_cancelled(spec.cancel_check);
            next_check = Clock::now() + spec.poll_interval;
        }
    }
    return *status;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    return platform::find_executable(name);
}

ChildProcessResult run_child_process(const ChildProcessSpec& spec) {
    if (spec.arguments.empty()) throw std::invalid_argument("run_child_process: no program given");
    _raise_if_cancelled(spec.cancel_check);

    platform::ChildProcess child(program_path(spec.arguments.front()), spec.arguments);
    StopUnlessReaped guard{child, spec.terminate_grace};

    ChildProcessResult result;
    read_until_closed(child, spec, result);
    const platform::ExitStatus status = wait_for_exit(child, spec);
    guard.reaped = true;
    // Whatever the child left running in its group is stopped too.
    if (child.group_alive()) child.stop(spec.terminate_grace);

    result.exit_status = status.code;
    result.killed_by_signal = status.by_signal;
    return result;
}

void check_child_process(const ChildProcessResult& result, const std::string& program) {
    if (!result.succeeded()) {
        throw ChildProcessError(program, result.exit_status, result.stderr_text, result.killed_by_signal);
    }
}

}  // namespace clipwell
