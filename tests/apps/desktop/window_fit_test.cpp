// The window on small and scaled screens. Each screen is a child process of this test on the offscreen
// platform with a screen of that size, since a Qt application has one platform for its whole life.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <string>

#include "apps/desktop/application.h"
#include "apps/desktop/main_window.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

namespace {

struct Screen {
    const char* name;
    int width;
    int height;
    const char* scale;  // QT_SCALE_FACTOR
    QSize forced;       // the window made this size by the user; empty: as it opens
};

// The scaled entry is the tightest as it opens: 1280x800 at a factor of 1.5 leaves about 853x533
// logical pixels.
const Screen SCREENS[] = {
    {"1280x800", 1280, 800, "1", {}},
    {"1024x600", 1024, 600, "1", {}},
    {"1280x800-scaled-1.5", 1280, 800, "1.5", {}},
    {"1024x560-forced", 1280, 800, "1", QSize(1024, 560)},
};

int failures = 0;
// Used in the child, where GoogleTest is not running. A failed check is counted and the rest still
// run, so one child can report several faults; the parent shows this error output in its own
// message.
void check(bool condition, const std::string& what) {
    if (condition) return;
    std::cerr << "FAILED: " << what << std::endl;
    ++failures;
}

// Gives position and size, such as "0,0 1024x560".
std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Runs inside the child: opens the window on its screen, checks it and saves what it looks like.
int check_window(int argc, char** argv, const QString& forced, const QString& picture) {
    // Settings go to a temporary directory before the application and the window exist, so the
    // user's own stored values are neither read nor changed. The exit code is 0 when all checks
    // hold, 1 when one fails and 2 when the window never appears.
    QTemporaryDir settings_dir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    const auto application = clipwell::desktop::create_application(argc, argv);
    clipwell::desktop::MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    if (!forced.isEmpty()) {
        // "1024x560" splits into 1024 and 560; an empty text skips this and keeps the size the
        // window opens with.
        const QStringList parts = forced.split('x');
        window.resize(parts[0].toInt(), parts[1].toInt());
    }
    // Gives the resize and the layout time to settle before any geometry is read.
    QTest::qWait(200);

    const QRect available = window.screen()->availableGeometry();
    check(available.contains(window.frameGeometry()),
          "the window " + text(window.frameGeometry()) + " lies within the screen " + text(available));
    check(window.minimumSize().width() <= available.width() &&
              window.minimumSize().height() <= available.height(),
          "the minimum fits the screen");

    auto* scroller = window.findChild<QScrollArea*>("contentScroller");
    check(scroller != nullptr, "the content sits in a scroll area");
    // The failure is already counted; the return is there because the pointer is used from here
    // on.
    if (!scroller) return 1;
    QWidget* content = scroller->widget();
    const bool needs_room = content->minimumSizeHint().height() > scroller->viewport()->height();
    // Works in one direction only: content of 700 pixels in a 500 pixel viewport needs a visible
    // bar, while content that fits may have one or not.
    check(!needs_room || scroller->verticalScrollBar()->isVisible(),
          "content taller than the window scrolls");
    check(part<QPlainTextEdit>(window, "logEdit")->height() >= clipwell::desktop::RunPanel::LOG_MIN_HEIGHT,
          "the log keeps its height");

    // No label lies over a field: every visible control has its own place in the content.
    QList<QWidget*> placed;
    // Direct children only, because their geometries share one coordinate system and a nested
    // widget would naturally intersect its own parent.
    for (QWidget* each : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (each->isVisible()) placed << each;
    }
    for (qsizetype i = 0; i < placed.size(); ++i) {
        // Starting at i + 1 compares each pair once and no widget with itself.
        for (qsizetype j = i + 1; j < placed.size(); ++j) {
            const QRect a = placed[i]->geometry(), b = placed[j]->geometry();
            check(!a.intersects(b), placed[i]->metaObject()->className() + std::string(" ") + text(a) +
                                        " overlaps " + placed[j]->metaObject()->className() + " " + text(b));
        }
    }
    // Saved even after failed checks, so there is a picture to look at.
    check(window.grab().save(picture, "PNG"), "the picture is saved");
    return failures == 0 ? 0 : 1;
}

TEST(WindowFit, FitsSmallAndScaledScreensAndScrollsWhatDoesNotFit) {
    const QString pictures = QDir::current().absoluteFilePath("window-fit");
    QDir().mkpath(pictures);
    for (const Screen& screen : SCREENS) {
        SCOPED_TRACE(screen.name);
        QTemporaryDir config_dir;
        const QString config = config_dir.filePath("screens.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": %1, "height": %2,
                                           "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                       .arg(screen.width)
                       .arg(screen.height)
                       .toUtf8());
        // Closing writes out the buffered text, which must be on disk before the child reads the
        // file.
        file.close();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        environment.insert("QT_SCALE_FACTOR", screen.scale);
        child.setProcessEnvironment(environment);
        const QString forced = screen.forced.isEmpty()
                                   ? QString()
                                   : QString("%1x%2").arg(screen.forced.width()).arg(screen.forced.height());
        // Starts this same executable again. "-" stands for no forced size, because main()
        // recognises a child by its exact number of arguments.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--fit-child", forced.isEmpty() ? "-" : forced, pictures + "/" + screen.name + ".png"});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    }
}

}  // namespace

// The child branch has to come first: a process can hold one Qt application object, and the child
// needs to create its own with a window platform.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--fit-child") {
        const QString forced = argv[2] == std::string("-") ? QString() : QString(argv[2]);
        const QString picture = QString::fromLocal8Bit(argv[3]);
        // Hides the child's own arguments from the application.
        int child_argc = 1;
        return check_window(child_argc, argv, forced, picture);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The parent opens no window, so the core application is enough for finding the executable's
    // path and running the children.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
