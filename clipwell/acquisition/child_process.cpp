#include "clipwell/acquisition/child_process.h"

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

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    return platform::find_executable(name);
}

ChildProcessResult run_child_process(const ChildProcessSpec& spec) {
    if (spec.arguments.empty()) throw std::invalid_argument("run_child_process: no program given");
    _raise_if_cancelled(spec.cancel_check);

    const std::string& program_name = spec.arguments.front();
    const auto program = platform::find_executable(program_name);
    if (!program) {
        throw OsError(std::make_error_code(std::errc::no_such_file_or_directory), "cannot start program",
                      path_from_utf8(program_name));
    }

    platform::ChildProcess child(*program, spec.arguments);
    StopUnlessReaped guard{child, spec.terminate_grace};

    ChildProcessResult result;
    std::string pending;      // standard output not yet ended by a line feed
    std::size_t scanned = 0;  // how much of `pending` is known to hold no line feed
    const auto throw_line_too_long = [&] {
        throw ClipwellError(path_to_utf8(path_from_utf8(program_name).filename()) + " 输出的一行超过 " +
                            std::to_string(CHILD_OUTPUT_LINE_LIMIT >> 20) + " MiB，已停止该程序。");
    };
    const auto deliver_lines = [&](bool flush) {
        std::size_t start = 0, end;
        while ((end = pending.find('\n', std::max(start, scanned))) != std::string::npos) {
            if (end - start > CHILD_OUTPUT_LINE_LIMIT) throw_line_too_long();
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            spec.on_stdout_line(line);
        }
        pending.erase(0, start);
        scanned = pending.size();
        if (pending.size() > CHILD_OUTPUT_LINE_LIMIT) throw_line_too_long();
        if (flush && !pending.empty()) {
            std::string line;
            line.swap(pending);
            spec.on_stdout_line(line);
        }
    };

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
                pending += output.out;
                deliver_lines(false);
            } else {
                result.stdout_text += output.out;
            }
            output.out.clear();
        }
        _raise_if_cancelled(spec.cancel_check);
    }
    if (spec.on_stdout_line) deliver_lines(true);

    // Both streams are closed; the child may still be running (or have handed them on) until it exits.
    auto next_check = Clock::now() + spec.poll_interval;
    std::optional<platform::ExitStatus> status;
    while (!(status = child.try_wait())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Clock::now() >= next_check) {
            _raise_if_cancelled(spec.cancel_check);
            next_check = Clock::now() + spec.poll_interval;
        }
    }
    guard.reaped = true;
    // Whatever the child left running in its group is stopped too.
    if (child.group_alive()) child.stop(spec.terminate_grace);

    result.exit_status = status->code;
    result.killed_by_signal = status->by_signal;
    return result;
}

void check_child_process(const ChildProcessResult& result, const std::string& program) {
    if (!result.succeeded()) {
        throw ChildProcessError(program, result.exit_status, result.stderr_text, result.killed_by_signal);
    }
}

}  // namespace clipwell
