#include "clipwell/platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace clipwell::platform {

namespace {

void (*interrupt_callback)() = nullptr;

extern "C" void on_sigint(int) {
    if (interrupt_callback) interrupt_callback();
}

}  // namespace

void install_interrupt_handler(void (*on_interrupt)()) noexcept {
    interrupt_callback = on_interrupt;
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the work going until the next cancellation test; the default action comes
    // back for a second Ctrl+C.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
}

void use_utf8_console_output() noexcept {}

bool stdout_is_terminal() noexcept {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace clipwell::platform
