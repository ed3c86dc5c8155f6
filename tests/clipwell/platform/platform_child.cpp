// The child process the platform tests start. Modes:
//   args A B ...   writes each argument as it arrived, each followed by a NUL byte
//   sleep          writes its process id and a line feed, then sleeps a minute
//   tree HELPER    starts "HELPER sleep", writes "<own id> <grandchild id>\n", sleeps a minute
//   orphan HELPER  starts "HELPER tree HELPER", passes its line on, then ends without any clean-up
//   lock FILE      writes "locked\n" and sleeps a minute holding the lock, or writes "busy\n" and ends
//   chinese        writes a Chinese text, with the console set to UTF-8 output
//   terminal       writes whether its standard output is a terminal
//   env NAME       writes "=" and the variable's value and a line feed, or "unset\n"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clipwell/foundation/paths.h"
#include "clipwell/platform/console.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/platform/processes.h"
#include "platform_child_run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

using namespace clipwell::platform;

// The arguments as UTF-8, as the system handed them over: on Windows split from the UTF-16 command line by
// CommandLineToArgvW, since main's argv went through the ANSI code page.
std::vector<std::string> utf8_arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
        arguments.push_back(text);
    }
    ::LocalFree(wide);
#else
    arguments.assign(argv, argv + argc);
#endif
    return arguments;
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void sleep_a_minute() {
    std::this_thread::sleep_for(std::chrono::minutes(1));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes out as they are written: no line-feed translation.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    const std::string mode = arguments.size() > 1 ? arguments[1] : "";
    if (mode == "args") {
        for (std::size_t i = 2; i < arguments.size(); ++i) say(arguments[i] + std::string(1, '\0'));
        return 0;
    }
    if (mode == "sleep") {
        say(std::to_string(current_process_id()) + "\n");
        sleep_a_minute();
        return 0;
    }
    if (mode == "tree" && arguments.size() == 3) {
        const auto helper = clipwell::path_from_utf8(arguments[2]);
        ChildProcess grandchild(helper, {arguments[2], "sleep"});
        say(std::to_string(current_process_id()) + " " + platform_test::read_line(grandchild) + "\n");
        sleep_a_minute();
        return 0;
    }
    if (mode == "orphan" && arguments.size() == 3) {
        const auto helper = clipwell::path_from_utf8(arguments[2]);
        ChildProcess tree(helper, {arguments[2], "tree", arguments[2]});
        say(platform_test::read_line(tree) + "\n");
        std::_Exit(3);  // no destructor runs: only the system can end the tree now
    }
    if (mode == "lock" && arguments.size() == 3) {
        const auto lock = FileLock::try_acquire(clipwell::path_from_utf8(arguments[2]));
        say(lock ? "locked\n" : "busy\n");
        if (lock) sleep_a_minute();
        return 0;
    }
    if (mode == "chinese") {
        use_utf8_console_output();
        say(platform_test::CHINESE_TEXT);
        return 0;
    }
    if (mode == "terminal") {
        say(stdout_is_terminal() ? "terminal\n" : "not a terminal\n");
        return 0;
    }
    if (mode == "env" && arguments.size() == 3) {
        const auto value = environment_variable(arguments[2]);
        say(value ? "=" + *value + "\n" : "unset\n");
        return 0;
    }
    std::fputs("unknown mode\n", stderr);
    return 2;
}
