#include "reelnote/foundation/console_interrupt.h"

#include <signal.h>

#include <atomic>

namespace reelnote {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void on_console_interrupt(int) {
    interrupted.store(true);
}

}  // namespace

void install_console_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_console_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the work going until the next cancellation test; the default action comes
    // back for a second Ctrl+C.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
}

bool console_interrupt_requested() noexcept {
    return interrupted.load();
}
void request_console_interrupt() noexcept {
    interrupted.store(true);
}
void clear_console_interrupt() noexcept {
    interrupted.store(false);
}

}  // namespace reelnote
