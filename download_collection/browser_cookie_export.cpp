/*
 * Gets a browser's cookies into a file by running the extractor as a child process. The export
 * function turns the browser spec into arguments, and run() spawns the program, collects its
 * standard error through a pipe and reports how it ended. A non-zero status or a missing target
 * file becomes one error, worded from the last line the program printed. The call blocks until the
 * child has ended.
 */
#include "download_collection/browser_cookie_export.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "reelnote/acquisition/extractor.h"
#include "reelnote/foundation/browser_cookies.h"
#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/system_errors.h"
#include "reelnote/foundation/text.h"

// Passed to posix_spawnp so that the child runs with this process's environment.
extern char** environ;

namespace download_collection {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Setting fd_ to -1 makes a second reset harmless: run() closes the write end early and the
    // destructor then finds nothing to close.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Ties init and destroy of the action list to a scope, so it is released when run() throws as
// well. Copying is off because two owners would destroy the same list.
class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Returns the last line that still has text after stripping, or an empty string if there is none.
// For "a\nERROR: b\n\n" the pieces are "a", "ERROR: b" and two empty ones, which leave "ERROR: b"
// in place.
std::string last_line(const std::string& text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string line =
            reelnote::strip(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) last = std::move(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return last;
}

// Runs `arguments` without a shell and returns (exit status or -signal, standard error).
std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 makes as its
    // standard error survives the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) reelnote::throw_last_os_error("pipe");
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);

    // The pointers refer to the strings in `arguments`, which must stay unchanged until the spawn
    // returns. The list ends with a null pointer, as exec requires, and needs at least a program
    // name in front.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    // posix_spawnp returns its error number instead of setting errno, so the exception is built
    // from the return value.
    if (spawn_error != 0) {
        throw reelnote::OsError(std::error_code(spawn_error, std::generic_category()), "posix_spawn",
                                std::filesystem::path(arguments[0]));
    }
    // The parent's write end has to go before reading starts: while it is open, read() never
    // reports end of file and the loop below would hang.
    write_end.reset();

    std::string error_output;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child that fills the
    // pipe would block on writing while this process blocks in waitpid.
    while (true) {
        const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
        if (count > 0) {
            error_output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The sign tells the two endings apart: exit code 1 gives 1, death by signal 9 gives -9.
    if (WIFSIGNALED(status)) return {-WTERMSIG(status), error_output};
    return {WEXITSTATUS(status), error_output};
}

}  // namespace

void export_browser_cookies_with_extractor(const std::string& cookies_from_browser,
                                           const std::filesystem::path& target) {
    const std::vector<std::string> parsed = reelnote::parse_browser_cookie_spec(cookies_from_browser);
    // Puts a two-part spec back into the extractor's notation: "firefox" and "work" become
    // "firefox:work". Otherwise the first part is passed alone.
    const std::string source = parsed.size() == 2 ? parsed[0] + ":" + parsed[1] : parsed[0];

    // The extractor only writes its cookie jar when it is asked to do something; emptying a private cache
    // directory is the one action that needs no address and touches nothing of the user's.
    const std::filesystem::path cache = target.parent_path() / "extractor-cache";
    const std::string program = reelnote::path_to_utf8(reelnote::require_extractor());
    const auto [status, error_output] = run(
        {program, "--ignore-config", "--quiet", "--no-warnings", "--cache-dir", reelnote::path_to_utf8(cache),
         "--rm-cache-dir", "--cookies-from-browser", source, "--cookies", reelnote::path_to_utf8(target)});
    // Cleaning up comes before the result is judged, so a failed export leaves no cache directory
    // either; an error while removing it is not reported.
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);

    // Exit status 0 is not enough: without a regular file at `target` there are no cookies to use,
    // so that counts as a failure too.
    if (status != 0 || !std::filesystem::is_regular_file(target, ignored)) {
        // Undoes the sign from run(): -9 is passed on as 9 with the signal flag true. The process
        // error travels as the cause of the error thrown below, whose text stays short.
        const auto failure = std::make_exception_ptr(
            reelnote::ChildProcessError(program, status < 0 ? -status : status, error_output, status < 0));
        std::string words = last_line(error_output);
        if (words.empty()) words = reelnote::error_message(failure);
        throw reelnote::ReelnoteError("读取浏览器 Cookie 失败：" + words, failure);
    }
}

}  // namespace download_collection
