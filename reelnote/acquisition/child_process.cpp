#include "reelnote/acquisition/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/system_errors.h"

extern char** environ;

namespace reelnote {

namespace {

using Clock = std::chrono::steady_clock;

// Standard error is kept for the failure message; a tool that writes without end must not exhaust memory.
constexpr std::size_t STDERR_LIMIT = 1 << 20;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Starts `program` in a process group of its own with standard input from /dev/null and the given output
// descriptors. The child is killed when this thread ends without reaping it (a program that is itself
// killed with SIGKILL cannot stop its children any other way), so an orphaned extractor never goes on
// writing a file that the next run resumes. Only async-signal-safe calls happen between fork and exec.
pid_t start_child(const std::filesystem::path& program, const std::vector<std::string>& arguments, int out_fd,
                  int err_fd) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Tells the parent why exec failed; closed by a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw_last_os_error("pipe");
    Descriptor report_read(report[0]), report_write(report[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw_last_os_error("fork");
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the line above took effect
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
            ::dup2(err_fd, STDERR_FILENO) < 0) {
            const int error = errno;
            [[maybe_unused]] auto ignored = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        // Sockets and files of this process (also those other threads opened without O_CLOEXEC) stay out of
        // the child; the report pipe closes on exec by its flag.
        for (int fd = STDERR_FILENO + 1; fd < report[1]; ++fd) ::close(fd);
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        ::execve(program.c_str(), argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] auto ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from this side, so the group exists before anyone signals it
    report_write.reset();
    int error = 0;
    ssize_t got;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw OsError(std::error_code(error, std::generic_category()), "cannot start program", program);
    }
    return pid;
}

// The started child, leader of its own process group. Until it has been reaped, leaving scope (also by an
// exception) stops the whole group, so nothing the child started keeps running either.
class RunningChild {
  public:
    RunningChild(pid_t pid, std::chrono::milliseconds grace) : pid_(pid), grace_(grace) {}
    ~RunningChild() {
        if (!reaped_) stop_group();
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    bool try_reap() {
        if (reaped_) return true;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    // Terminate, wait up to the grace period for the leader and every group member to go, then kill.
    void stop_group() {
        ::kill(-pid_, SIGTERM);
        const auto deadline = Clock::now() + grace_;
        while (Clock::now() < deadline) {
            try_reap();
            if (reaped_ && !group_alive()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(-pid_, SIGKILL);
        while (!reaped_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, 0);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                reaped_ = true;
                status_ = status;
            }
        }
    }

    bool group_alive() const { return ::kill(-pid_, 0) == 0; }
    int status() const { return status_; }

  private:
    pid_t pid_;
    std::chrono::milliseconds grace_;
    bool reaped_ = false;
    int status_ = 0;
};

void make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_last_os_error("pipe");
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        const std::filesystem::path path = path_from_utf8(name);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const char* search = std::getenv("PATH");
    const std::string directories = search ? search : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        const std::filesystem::path candidate = path_from_utf8(directory.empty() ? "." : directory) / name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ChildProcessResult run_child_process(const ChildProcessSpec& spec) {
    if (spec.arguments.empty()) throw std::invalid_argument("run_child_process: no program given");
    _raise_if_cancelled(spec.cancel_check);

    const std::string& program_name = spec.arguments.front();
    const auto program = find_executable(program_name);
    if (!program) {
        throw OsError(std::make_error_code(std::errc::no_such_file_or_directory), "cannot start program",
                      path_from_utf8(program_name));
    }

    Descriptor out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);

    const pid_t pid = start_child(*program, spec.arguments, out_write.get(), err_write.get());
    RunningChild child(pid, spec.terminate_grace);
    out_write.reset();
    err_write.reset();

    ChildProcessResult result;
    std::string pending;      // standard output not yet ended by a line feed
    std::size_t scanned = 0;  // how much of `pending` is known to hold no line feed
    const auto throw_line_too_long = [&] {
        throw ReelnoteError(path_to_utf8(path_from_utf8(program_name).filename()) + " 输出的一行超过 " +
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

    char buffer[65536];
    const int poll_ms =
        static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, spec.poll_interval.count()));
    while (out_read.get() >= 0 || err_read.get() >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_read.get() >= 0) fds[count++] = {out_read.get(), POLLIN, 0};
        if (err_read.get() >= 0) fds[count++] = {err_read.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, poll_ms);
        if (ready < 0 && errno != EINTR) throw_last_os_error("poll");
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            const bool is_stdout = fds[i].fd == out_read.get();
            if (n <= 0) {
                (is_stdout ? out_read : err_read).reset();
                continue;
            }
            if (!is_stdout) {
                result.stderr_text.append(buffer, static_cast<std::size_t>(n));
                if (result.stderr_text.size() > STDERR_LIMIT) {
                    result.stderr_text.erase(0, result.stderr_text.size() - STDERR_LIMIT);
                }
            } else if (spec.on_stdout_line) {
                pending.append(buffer, static_cast<std::size_t>(n));
                deliver_lines(false);
            } else {
                result.stdout_text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        _raise_if_cancelled(spec.cancel_check);
    }
    if (spec.on_stdout_line) deliver_lines(true);

    // Both streams are closed; the child may still be running (or have handed them on) until it exits.
    auto next_check = Clock::now() + spec.poll_interval;
    while (!child.try_reap()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Clock::now() >= next_check) {
            _raise_if_cancelled(spec.cancel_check);
            next_check = Clock::now() + spec.poll_interval;
        }
    }
    // Whatever the child left running in its group is stopped too.
    if (child.group_alive()) child.stop_group();

    const int status = child.status();
    if (WIFSIGNALED(status)) {
        result.killed_by_signal = true;
        result.exit_status = WTERMSIG(status);
    } else {
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

void check_child_process(const ChildProcessResult& result, const std::string& program) {
    if (!result.succeeded()) {
        throw ChildProcessError(program, result.exit_status, result.stderr_text, result.killed_by_signal);
    }
}

}  // namespace reelnote
