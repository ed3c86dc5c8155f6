#include "clipwell/platform/console.h"

#include <windows.h>

#include <atomic>

namespace clipwell::platform {

namespace {

std::atomic<void (*)()> interrupt_callback{nullptr};
std::atomic<bool> interrupted_once{false};

// Runs on a thread the system starts for the event. Returning FALSE hands the event to the next handler, in
// the end the default one that ends the process: that is what a second Ctrl+C gets.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted_once.exchange(true)) return FALSE;
    if (auto* callback = interrupt_callback.load()) callback();
    return TRUE;
}

}  // namespace

void install_interrupt_handler(void (*on_interrupt)()) noexcept {
    interrupt_callback.store(on_interrupt);
    interrupted_once.store(false);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void use_utf8_console_output() noexcept {
    ::SetConsoleOutputCP(CP_UTF8);
}

bool stdout_is_terminal() noexcept {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return ::GetFileType(output) == FILE_TYPE_CHAR && ::GetConsoleMode(output, &mode) != 0;
}

}  // namespace clipwell::platform
