/*
 * Starts the desktop program and keeps it to one window per user. main() first answers --help and
 * --version without Qt, then takes a lock and offers its arguments to a window that already runs.
 * If nobody listens, it keeps the lock while it creates the application and starts listening, and
 * releases it only then. Arguments from this start and from later ones both pass through
 * handed_arguments() and end in open_arguments(), which separates files from video addresses.
 */
#include "apps/desktop/application.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "apps/desktop/app_style.h"
#include "apps/desktop/flat_icons.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/single_instance.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/version.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/platform/instance_place.h"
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

// The name of the user's place where the window that runs is found.
constexpr const char* INSTANCE_NAME = "clipwell";
// How long a start waits for another start that is deciding at the same moment.
constexpr std::chrono::seconds PLACE_LOCK_WAIT{10};

// `argument` as a file of this machine: its absolute path; absent when it names none.
std::optional<QString> local_file(const QString& argument) {
    const QUrl url(argument);
    const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : argument);
    // Anything that starts with a dash is taken as a switch, even if a file has that name; such a
    // file can be given as ./-a.mp4. Folders are refused too.
    if (argument.startsWith('-') || !file.isFile()) return std::nullopt;
    return file.absoluteFilePath();
}

void bring_to_front(MainWindow& window) {
    // Clears only the minimized flag, so a maximized window comes back maximized.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    // A window manager may keep the focus where it is (X11 guards against focus stealing); the task bar entry
    // then asks for attention instead.
    window.activateWindow();
    QApplication::alert(&window);
}

// The lock of the user's place, waited for while another start holds it; absent when it cannot be had.
std::optional<platform::FileLock> lock_place(const platform::InstancePlace& place) {
    // A steady clock, so a change of the system time neither shortens nor prolongs the wait.
    const auto deadline = std::chrono::steady_clock::now() + PLACE_LOCK_WAIT;
    try {
        while (true) {
            // The attempt comes before the deadline test, so the lock is tried at least once.
            if (auto lock = platform::FileLock::try_acquire(place.lock_file)) return lock;
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Hands `arguments` to the user's window that runs; the exit code when this start ends here, absent when it
// is to become the window itself.
std::optional<int> hand_over_to_running_window(const platform::InstancePlace& place,
                                               const std::vector<std::string>& arguments) {
    QStringList texts;
    // The program name stays at the front of the list, because handed_arguments() skips the first
    // element.
    for (const std::string& argument : arguments) texts << QString::fromLocal8Bit(argument);
    switch (hand_over(QString::fromStdString(place.server_name), handed_arguments(texts))) {
        case HandOver::handed:
            return 0;
        // Absent tells main() to go on and become the window, still holding the lock.
        case HandOver::nobody_listening:
            return std::nullopt;
        case HandOver::no_answer:
            std::cerr
                << "已经打开的窗口没有响应，没能把要打开的内容交给它。请切换到那个窗口，或关闭它后再试。"
                << std::endl;
            return 1;
        case HandOver::too_long:
            std::cerr << "一次要打开的文件太多，已经打开的窗口无法接收。请分几次打开。" << std::endl;
            return 1;
    }
    return 1;
}

}  // namespace

void speech_runtime_self_check() {
    // The qualifier is needed: without it the name would resolve to this function, which would
    // call itself forever.
    clipwell::speech_runtime_self_check();
}

bool install_chinese_translations(QApplication& application) {
    // The application owns the translator, which has to exist as long as it is installed. Without
    // a translation file it is deleted and Qt's own texts stay untranslated.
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
        if (const auto file = local_file(arguments[i])) files << *file;
    }
    return files;
}

std::optional<QString> file_to_open(const QStringList& arguments) {
    const QStringList files = files_to_open(arguments);
    return files.isEmpty() ? std::nullopt : std::optional(files.front());
}

QStringList handed_arguments(const QStringList& arguments) {
    QStringList handed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Paths are made absolute here because the running window may have another current
        // directory: a.mp4 given in /home/u is handed on as /home/u/a.mp4. Whatever is not a file,
        // such as an address, goes on unchanged, and switches are dropped.
        if (!arguments[i].startsWith('-')) handed << local_file(arguments[i]).value_or(arguments[i]);
    }
    return handed;
}

void open_arguments(MainWindow& window, const QStringList& handed) {
    QStringList files, addresses;
    for (const QString& argument : handed) {
        // Files are tried first; an argument that is neither a file nor contains a video address
        // is silently left out.
        if (const auto file = local_file(argument)) {
            files << *file;
        } else if (!clipwell::video_addresses_in(argument.toStdString()).empty()) {
            addresses << argument;
        }
    }
    window.open_files(files);
    // All addresses go over in one call, one per line, rather than as separate inputs that follow
    // each other.
    if (!addresses.isEmpty()) window.take_text(addresses.join('\n'));
}

std::unique_ptr<QApplication> create_application(int& argc, char** argv) {
    // QApplication keeps a reference to argc and uses argv for its whole life, so the caller's
    // variables must outlive the returned object.
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(clipwell::APPLICATION_TITLE);
    QApplication::setOrganizationName("Clipwell");
    QApplication::setDesktopFileName(CLIPWELL_APP_ID);
    QApplication::setWindowIcon(program_icon());
    // The application takes ownership of the style object.
    QApplication::setStyle(new FlatIconStyle);
    application->setStyleSheet(app_style());
    install_chinese_translations(*application);
    return application;
}

std::optional<std::string> answer_without_window(const std::vector<std::string>& arguments) {
    // Starts at 1 to skip the program name. The first of these switches wins, so "--version -h"
    // prints the version.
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
        // Removed so that the later steps see only the user's own arguments.
        arguments.erase(smoke_switch);
        try {
            speech_check();
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }
    // The self-check stays apart: it neither hands over nor takes the place of the user's window.
    const std::optional<platform::InstancePlace> place =
        smoke_test ? std::nullopt : platform::instance_place(INSTANCE_NAME);
    // Held from the question whether a window runs until this one listens. Without it, two starts
    // at the same moment could both find nobody and open two windows.
    std::optional<platform::FileLock> place_lock = place ? lock_place(*place) : std::nullopt;
    if (place_lock) {
        if (const auto exit_code = hand_over_to_running_window(*place, arguments)) return *exit_code;
    }

    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, so neither the vector nor its strings
    // may change while the application exists.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    const std::unique_ptr<QApplication> application = create_application(argc, argv.data());

    InstanceServer server;
    if (!smoke_test && !place_lock) {
        std::cerr << "没有只属于当前用户的文件夹可以放置窗口的联系地址，之后再启动时会另开一个窗口。"
                  << std::endl;
    } else if (place_lock && !server.listen(QString::fromStdString(place->server_name))) {
        // Failing to listen is not fatal: the window still opens, but later starts cannot reach
        // it.
        std::cerr << "无法接收之后再启动时要打开的内容：" << server.error_text().toStdString() << std::endl;
    }
    // Released only after listen(), so a start waiting for the lock finds this window when its
    // turn comes.
    place_lock.reset();

    MainWindow window;
    window.show();
    // The window is the context object, so the connection ends with it and the captured reference
    // is not used afterwards.
    QObject::connect(&server, &InstanceServer::arguments_received, &window,
                     [&window](const QStringList& handed) {
                         bring_to_front(window);
                         open_arguments(window, handed);
                     });
    // Runs once the event loop has started, when the window has already been shown. The arguments
    // are taken from Qt, which has removed the options it handles itself.
    QTimer::singleShot(0, &window, [&window, handed = handed_arguments(QCoreApplication::arguments())] {
        open_arguments(window, handed);
    });
    // The check ends through the normal event loop after a quarter of a second, and quit() makes
    // exec() return 0.
    if (smoke_test) QTimer::singleShot(250, application.get(), &QCoreApplication::quit);
    return application->exec();
}

}  // namespace clipwell::desktop
