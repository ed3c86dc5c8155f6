#pragma once

#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipwell::desktop {

// Throws when the speech run-time cannot work on this machine.
using SpeechRuntimeCheck = std::function<void()>;

// The check behind --smoke-test: the linked speech engine must answer with its version.
void speech_runtime_self_check();

// Loads Qt's own Chinese texts (dialog buttons, file dialogs) from Qt's translations folder; false when the
// file is missing, in which case the program's message boxes still name their buttons themselves.
bool install_chinese_translations(QApplication& application);

// The program's icon at the sizes the package installs, for the window and its task bar entry.
QIcon program_icon();

// The file the program was asked to open (as the desktop entry's "打开方式" passes it): the first argument
// after the program's name that names an existing file, as a path or a file:// address. Qt's own options
// are already gone from `arguments` (QCoreApplication::arguments()).
std::optional<QString> file_to_open(const QStringList& arguments);
// Every such file, in order (a desktop passes several when several are opened together).
QStringList files_to_open(const QStringList& arguments);

// What a start hands on to the window: the arguments after the program's name that are no options, a file
// (as a path or a file:// address) as its absolute path, so that a window started in another folder finds it.
QStringList handed_arguments(const QStringList& arguments);

class MainWindow;

// What the window does with handed arguments, the same at its own start and when a later start hands them
// over. Several files become rows of the work list, which starts (after the task that runs, if any); one file
// is transcribed. Arguments with addresses are taken as a pasted text: several addresses become rows, one
// goes to the address field. One file and one address need the form, so they wait until no task or list runs.
void open_arguments(MainWindow& window, const QStringList& handed);

// The QApplication with the product's names, the program icon, the Fusion style, the style sheet and Qt's
// Chinese texts. `argc` and `argv` must outlive it, as Qt requires.
std::unique_ptr<QApplication> create_application(int& argc, char** argv);

// What --help or --version among `arguments` print (the first of them wins); absent when neither is there.
// Answered before Qt starts, so they work without a display.
std::optional<std::string> answer_without_window(const std::vector<std::string>& arguments);

// The application start. --help and --version print their answer and return 0 without a window. With
// "--smoke-test" among `arguments` (its first occurrence is removed), the speech run-time is checked before
// anything else, and the window quits by itself after 250 ms; it stays apart from a window that runs.
// Otherwise a start finds the user's window that runs, hands its arguments over and returns 0 (1, with a
// message on standard error, when that window does not take them), or else becomes that window, which opens
// its arguments (open_arguments) as soon as it shows. Returns the event loop's exit code, or 1 when the
// self-check failed (its message then went to standard error).
int main(std::vector<std::string> arguments,
         const SpeechRuntimeCheck& speech_check = speech_runtime_self_check);

}  // namespace clipwell::desktop
