#include "apps/desktop/application.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <iostream>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/version.h"
#include "clipwell/transcription/speech_engine.h"

namespace clipwell::desktop {

namespace {

constexpr const char* HELP_TEXT =
    "用法：clipwell [-h] [--version] [--smoke-test] [文件 ...]\n"
    "\n"
    "下载抖音、Bilibili 视频和合集，用本地 Whisper 模型把讲话转成文字。\n"
    "\n"
    "位置参数：\n"
    "  文件          窗口打开后立即转写的本机视频或音频文件；多个文件进入任务列表\n"
    "\n"
    "选项：\n"
    "  -h, --help    显示帮助并退出\n"
    "  --version     显示版本并退出\n"
    "  --smoke-test  检查语音识别运行库和语音活动检测模型，显示窗口，片刻后自行退出\n";

}  // namespace

void speech_runtime_self_check() {
    clipwell::speech_runtime_self_check();
}

bool install_chinese_translations(QApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QApplication::installTranslator(translator);
}

QIcon program_icon() {
    QIcon icon;
    for (const int size : {48, 128, 256}) {
        icon.addFile(QString(":/desktop_app/icons/clipwell-%1.png").arg(size));
    }
    return icon;
}

QStringList files_to_open(const QStringList& arguments) {
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QUrl url(argument);
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        if (!argument.startsWith('-') && QFileInfo(path).isFile())
            files << QFileInfo(path).absoluteFilePath();
    }
    return files;
}

std::optional<QString> file_to_open(const QStringList& arguments) {
    const QStringList files = files_to_open(arguments);
    return files.isEmpty() ? std::nullopt : std::optional(files.front());
}

std::unique_ptr<QApplication> create_application(int& argc, char** argv) {
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(clipwell::APPLICATION_TITLE);
    QApplication::setOrganizationName("Clipwell");
    QApplication::setDesktopFileName(CLIPWELL_APP_ID);
    QApplication::setWindowIcon(program_icon());
    QApplication::setStyle("Fusion");
    application->setStyleSheet(app_style());
    install_chinese_translations(*application);
    return application;
}

std::optional<std::string> answer_without_window(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-h" || arguments[i] == "--help") return HELP_TEXT;
        if (arguments[i] == "--version") return "clipwell " + clipwell::program_version() + "\n";
    }
    return std::nullopt;
}

int main(std::vector<std::string> arguments, const SpeechRuntimeCheck& speech_check) {
    if (const auto answer = answer_without_window(arguments)) {
        std::cout << *answer << std::flush;
        return 0;
    }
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
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    const std::unique_ptr<QApplication> application = create_application(argc, argv.data());

    MainWindow window;
    window.show();
    const QStringList files = files_to_open(QCoreApplication::arguments());
    if (!files.isEmpty()) QTimer::singleShot(0, &window, [&window, files] { window.open_files(files); });
    if (smoke_test) QTimer::singleShot(250, application.get(), &QCoreApplication::quit);
    return application->exec();
}

}  // namespace clipwell::desktop
