#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Child processes, started from an argument vector (never through a shell). A started child runs in a group
// of its own (POSIX process group / Windows Job object) so that stopping it stops everything it started, and
// the system kills that group when this process dies in any way (PR_SET_PDEATHSIG /
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
namespace clipwell::platform {

long long current_process_id() noexcept;

// The running program's own file (/proc/self/exe; GetModuleFileNameW), absent when the system cannot tell.
std::optional<std::filesystem::path> current_executable();

// The file of the library (or program) whose code holds `address` (dladdr; GetModuleHandleExW), absent when
// the system cannot tell: how a program finds the plug-ins that travel beside a library it links.
std::optional<std::filesystem::path> module_containing(const void* address);

// Whether a process with this id is running (one that belongs to another user counts as running).
bool process_running(long long pid) noexcept;

// The executable that `name` denotes: a name with a directory part is taken as a path, a bare name is
// searched on PATH (on Windows also with the endings of PATHEXT). Absent when there is no such executable
// file.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// The Windows command line that CommandLineToArgvW splits back into exactly `arguments` (UTF-8 in and out).
// Portable, so that its rules are tested on every system.
std::string windows_command_line(const std::vector<std::string>& arguments);

struct ExitStatus {
    int code = 0;  // the exit code, or the number of the signal that ended the child (POSIX)
    bool by_signal = false;
};

// What one read_some call gathered.
struct ChildOutput {
    std::string out;  // bytes of standard output
    std::string err;  // bytes of standard error
};

class ChildProcess {
  public:
    // Starts `program` (already resolved, see find_executable) with `arguments` (arguments[0] is the name the
    // child sees) and standard input from the null device. Standard output is read through read_some when
    // `capture_stdout`, else discarded; standard error is always read. A program that cannot be started
    // raises OsError (no_such_file_or_directory for a missing one).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 bool capture_stdout = true);
    // Stops the whole group (see stop) unless the child has been waited for and its group is empty.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits at most `timeout` for output and appends what arrived to `output`. False once both streams are
    // closed (the child and everything it handed them to have ended or closed them).
    bool read_some(ChildOutput& output, std::chrono::milliseconds timeout);

    // The exit status once the child has ended (reaping it), absent while it runs.
    std::optional<ExitStatus> try_wait();

    // Whether anything of the child's group still runs (the child itself, or what it started).
    bool group_alive();

    // Asks the whole group to end (SIGTERM; on Windows, where there is no polite signal for a console tool,
    // the group is ended at once), waits up to `grace` for it, then kills what is left and reaps the child.
    void stop(std::chrono::milliseconds grace);

  private:
    struct State;
    State* state_;
};

}  // namespace clipwell::platform
