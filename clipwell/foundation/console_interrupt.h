#pragma once

// Ctrl+C on the console. The handler only records the interrupt; the collection run notices it at its next
// cancellation test, records "用户中断" on the entry it was working on and unwinds like a cancellation. A
// second Ctrl+C ends the process at once (the manifest on disk is always whole, so nothing is lost).
namespace clipwell {

void install_console_interrupt_handler();
bool console_interrupt_requested() noexcept;

}  // namespace clipwell
