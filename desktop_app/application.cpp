/*
 * Sets up the QApplication, shows the main window and runs the event loop. The smoke-test check
 * comes first, so a failing speech run-time returns 1 before a QApplication exists. The arguments
 * are then rebuilt as a C array for create_application, which applies the style and installs Qt's
 * Chinese texts; a failed translation load does not stop the start.
 */
#include "desktop_app/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <exception>
#include <iostream>

#include "desktop_app/app_style.h"
#include "desktop_app/main_window.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/transcription/speech_engine.h"

namespace desktop_app {

void speech_runtime_self_check() { reelnote::speech_runtime_self_check(); }

bool install_chinese_translations(QApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The application already owns the translator as its parent; deleting it here keeps an
        // empty one from staying until exit.
        delete translator;
        return false;
    }
    return QApplication::installTranslator(translator);
}

std::unique_ptr<QApplication> create_application(int& argc, char** argv) {
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(PRODUCT_NAME);
    QApplication::setOrganizationName("Clipwell");
    QApplication::setStyle("Fusion");
    application->setStyleSheet(APP_STYLE);
    install_chinese_translations(*application);
    return application;
}

int main(std::vector<std::string> arguments, const SpeechRuntimeCheck& speech_check) {
    const auto smoke_switch = std::find(arguments.begin(), arguments.end(), "--smoke-test");
    const bool smoke_test = smoke_switch != arguments.end();
    if (smoke_test) {
        arguments.erase(smoke_switch);
        try {
            speech_check();
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }

    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which therefore must stay unchanged while
    // the application lives.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The closing null is not counted in argc: two arguments give three entries and argc 2.
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    const std::unique_ptr<QApplication> application = create_application(argc, argv.data());

    // Declared after the application and so destroyed before it, as Qt requires of widgets.
    MainWindow window;
    window.show();
    if (smoke_test) QTimer::singleShot(250, application.get(), &QCoreApplication::quit);
    return application->exec();
}

}  // namespace desktop_app
