#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

extern char** environ;

// Built command lines run as a user runs them, for end-to-end tests.
namespace clipwell::testing {

// Waits (generously: the machine is shared) until `condition` holds; false when it never did.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A program as a child process in its own process group (as a console job is), with its standard output and
// error in files under `output_dir`.
class ProgramRun {
  public:
    ProgramRun(const std::string& executable, const std::vector<std::string>& arguments,
               const std::filesystem::path& output_dir) {
        const int id = counter()++;
        stdout_path_ = output_dir / ("stdout-" + std::to_string(id) + ".txt");
        stderr_path_ = output_dir / ("stderr-" + std::to_string(id) + ".txt");
        std::vector<std::string> argv_text{executable};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~ProgramRun() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    // Exit code, 128 + signal when a signal ended it, or -1 when it did not end in time (it is killed then).
    int wait(std::chrono::seconds limit = std::chrono::seconds(300)) {
        if (exit_code_) return *exit_code_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (true) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exit_code_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exit_code_;
    }
    std::string out() const { return read_file(stdout_path_); }
    std::string err() const { return read_file(stderr_path_); }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::filesystem::path stdout_path_, stderr_path_;
};

}  // namespace clipwell::testing
