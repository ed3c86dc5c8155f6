#pragma once

#include "clipwell/foundation/console_interrupt.h"

namespace clipwell {

// Marks an interrupt as if Ctrl+C had been pressed, or clears it: for tests that interrupt a run.
void request_console_interrupt() noexcept;
void clear_console_interrupt() noexcept;

}  // namespace clipwell
