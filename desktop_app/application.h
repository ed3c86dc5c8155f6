#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop_app {

// Throws when the speech run-time cannot work on this machine.
using SpeechRuntimeCheck = std::function<void()>;

// The check behind --smoke-test: the linked speech engine must answer with its version.
void speech_runtime_self_check();

// Loads Qt's own Chinese texts (dialog buttons, file dialogs) from Qt's translations folder; false when the
// file is missing, in which case the program's message boxes still name their buttons themselves.
bool install_chinese_translations(QApplication& application);

// The QApplication with the product's names, the Fusion style, APP_STYLE and Qt's Chinese texts. `argc` and
// `argv` must outlive it, as Qt requires.
std::unique_ptr<QApplication> create_application(int& argc, char** argv);

// The application start. With "--smoke-test" among `arguments` (its first occurrence is removed), the speech
// run-time is checked before anything else, and the window quits by itself after 250 ms. Returns the event
// loop's exit code, or 1 when the self-check failed (its message then went to standard error).
int main(std::vector<std::string> arguments,
         const SpeechRuntimeCheck& speech_check = speech_runtime_self_check);

}  // namespace desktop_app
