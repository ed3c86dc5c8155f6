#pragma once

// The console the command lines run in.
namespace clipwell::platform {

// Calls `on_interrupt` on the first Ctrl+C (SIGINT / CTRL_C_EVENT and CTRL_BREAK_EVENT); a second one ends
// the process the system's way. `on_interrupt` runs in a signal handler (POSIX) or the system's handler
// thread (Windows): it may only set a lock-free flag.
void install_interrupt_handler(void (*on_interrupt)()) noexcept;

// Makes the console show the program's UTF-8 output as such (Windows: SetConsoleOutputCP(CP_UTF8)); a no-op
// where the console already reads UTF-8.
void use_utf8_console_output() noexcept;

// Whether standard output is a terminal (progress lines are then redrawn in place).
bool stdout_is_terminal() noexcept;

}  // namespace clipwell::platform
