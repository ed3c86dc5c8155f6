#pragma once

// Starting the test child (platform_child.cpp) and reading what it says.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clipwell/foundation/paths.h"
#include "clipwell/platform/processes.h"

namespace platform_test {

inline constexpr const char* CHINESE_TEXT = "中文输出：你好，世界！\n第二行「引号」与 emoji 😀\n";

#ifdef PLATFORM_CHILD
inline std::filesystem::path child_program() {
    return std::filesystem::absolute(clipwell::path_from_utf8(PLATFORM_CHILD));
}
#endif

// The first line of the child's standard output, without its line feed; the child goes on running.
inline std::string read_line(clipwell::platform::ChildProcess& child,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    clipwell::platform::ChildOutput output;
    while (output.out.find('\n') == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no line from the child in time");
        // The call that finds both streams closed may still have brought the line.
        if (!child.read_some(output, std::chrono::milliseconds(100)) &&
            output.out.find('\n') == std::string::npos) {
            throw std::runtime_error("the child closed its output: " + output.out + output.err);
        }
    }
    return output.out.substr(0, output.out.find('\n'));
}

struct Finished {
    clipwell::platform::ChildOutput output;
    clipwell::platform::ExitStatus status;
};

// Runs the child to its end and gathers everything it wrote.
inline Finished run_to_end(clipwell::platform::ChildProcess& child,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Finished finished;
    while (child.read_some(finished.output, std::chrono::milliseconds(100))) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the child did not end in time");
    }
    for (;;) {
        if (const auto status = child.try_wait()) {
            finished.status = *status;
            return finished;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the child did not end in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace platform_test
