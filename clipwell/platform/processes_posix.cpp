#include "clipwell/platform/processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "clipwell/platform/environment.h"
#include "clipwell/platform/os_error.h"
#include "clipwell/platform/path_text.h"
#include "clipwell/platform/posix_support.h"

extern char** environ;

namespace clipwell::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a child left running when its ChildProcess goes may take to end after the polite signal.
constexpr std::chrono::milliseconds DESTRUCTOR_GRACE{500};

using posix::Descriptor;

void make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_last_os_error("pipe");
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
}

// Starts `program` in a process group of its own with standard input from /dev/null and the given output
// descriptors (-1: the null device). The child is killed when this thread ends without reaping it (a program
// that is itself killed with SIGKILL cannot stop its children any other way), so an orphaned extractor never
// goes on writing a file that the next run resumes. Only async-signal-safe calls happen between fork and
// exec.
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
        const int out_target = out_fd >= 0 ? out_fd : ::open("/dev/null", O_WRONLY);
        if (null_fd < 0 || out_target < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 ||
            ::dup2(out_target, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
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

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

long long current_process_id() noexcept {
    return ::getpid();
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return executable;
}

std::optional<std::filesystem::path> module_containing(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::nullopt;
    std::error_code error;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return file;
}

bool process_running(long long pid) noexcept {
    if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid))) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        const std::filesystem::path path = path_from_utf8(name);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const std::string directories = environment_variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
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

struct ChildProcess::State {
    pid_t pid = -1;
    Descriptor out;  // read ends; closed once the stream ends
    Descriptor err;
    bool reaped = false;
    bool group_gone = false;  // seen empty after the reap: its id may already be another's
    bool stopped = false;
    int status = 0;

    bool try_reap() {
        if (reaped) return true;
        int result = 0;
        const pid_t done = ::waitpid(pid, &result, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            reaped = true;
            status = result;
        }
        return reaped;
    }
};

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           bool capture_stdout) {
    auto state = std::make_unique<State>();
    Descriptor out_write, err_write;
    if (capture_stdout) make_pipe(state->out, out_write);
    make_pipe(state->err, err_write);
    state->pid = start_child(program, arguments, out_write.get(), err_write.get());
    state_ = state.release();
}

ChildProcess::~ChildProcess() {
    if (!state_->stopped && !state_->group_gone && (!state_->reaped || group_alive())) stop(DESTRUCTOR_GRACE);
    delete state_;
}

bool ChildProcess::read_some(ChildOutput& output, std::chrono::milliseconds timeout) {
    pollfd fds[2];
    nfds_t count = 0;
    if (state_->out.get() >= 0) fds[count++] = {state_->out.get(), POLLIN, 0};
    if (state_->err.get() >= 0) fds[count++] = {state_->err.get(), POLLIN, 0};
    if (count == 0) return false;
    const int ready =
        ::poll(fds, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count())));
    if (ready < 0 && errno != EINTR) throw_last_os_error("poll");
    char buffer[65536];
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const bool is_stdout = fds[i].fd == state_->out.get();
        if (n <= 0) {
            (is_stdout ? state_->out : state_->err).reset();
            continue;
        }
        (is_stdout ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
    }
    return state_->out.get() >= 0 || state_->err.get() >= 0;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (!state_->try_reap()) return std::nullopt;
    if (WIFSIGNALED(state_->status)) return ExitStatus{.code = WTERMSIG(state_->status), .by_signal = true};
    return ExitStatus{.code = WEXITSTATUS(state_->status), .by_signal = false};
}

bool ChildProcess::group_alive() {
    if (state_->group_gone) return false;
    const bool alive = ::kill(-state_->pid, 0) == 0;
    if (!alive && state_->reaped) state_->group_gone = true;
    return alive;
}

// Terminate, wait up to the grace period for the leader and every group member to go, then kill.
void ChildProcess::stop(std::chrono::milliseconds grace) {
    state_->stopped = true;
    ::kill(-state_->pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        state_->try_reap();
        if (state_->reaped && !group_alive()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-state_->pid, SIGKILL);
    while (!state_->reaped) {
        int result = 0;
        const pid_t done = ::waitpid(state_->pid, &result, 0);
        if (done == state_->pid || (done < 0 && errno != EINTR)) {
            state_->reaped = true;
            state_->status = result;
        }
    }
}

}  // namespace clipwell::platform
