/*
 * Keeps a single atomic flag that the installed handler raises and console_interrupt_requested
 * reads; it stays raised until clear_console_interrupt lowers it.
 */
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/console_interrupt_internal.h"

#include <atomic>

#include "clipwell/platform/console.h"

namespace clipwell {

namespace {

std::atomic<bool> interrupted{false};
// An atomic built on a lock could deadlock if the signal arrived while that lock was held.
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void on_console_interrupt() {
    interrupted.store(true);
}

}  // namespace

void install_console_interrupt_handler() {
    platform::install_interrupt_handler(on_console_interrupt);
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

}  // namespace clipwell
