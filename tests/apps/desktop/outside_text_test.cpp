#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "apps/desktop/main_window.h"
#include "apps/desktop/work_list.h"
#include "apps/desktop/work_list_view.h"
#include "desktop_test_support.h"
#include "window_parts.h"

// Texts that come from outside (a site's answer, a failure, an address) shown in the window.
namespace clipwell::desktop {
namespace {

using clipwell::testing::wait_until;

// The tooltip Qt shows over a row's cell, read as its reader sees it.
QString shown_tooltip(QTreeWidget& tree, QTreeWidgetItem* row, int column) {
    const QPoint point =
        tree.visualItemRect(row).topLeft() + QPoint(tree.header()->sectionPosition(column) + 4, 4);
    // Sending the help event straight to the viewport needs neither a real cursor nor Qt's hover
    // delay.
    QHelpEvent event(QEvent::ToolTip, point, tree.viewport()->mapToGlobal(point));
    QApplication::sendEvent(tree.viewport(), &event);
    QLabel* tip = nullptr;
    const bool shown = wait_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "qtooltip_label" && widget->isVisible())
                tip = qobject_cast<QLabel*>(widget);
        }
        return tip != nullptr;
    });
    if (!shown) return "(no tooltip)";
    // Painting the label makes it lay out its text, so tags taken as markup would take effect
    // here.
    EXPECT_FALSE(tip->grab().isNull());
    const QString text = tip->text();
    // With AutoText, QLabel itself decides by mightBeRichText, so the same test tells how the text
    // was displayed.
    const bool rich =
        tip->textFormat() == Qt::RichText || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    // Text and format are copied before this, since Qt owns the label and may delete it once
    // hidden.
    QToolTip::hideText();
    if (!rich) return text;
    // Escaped text such as "&lt;b&gt;" comes back as "<b>", while a live "<b>x</b>" comes back as
    // "x" and fails the caller's comparison.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

TEST(WorkListTooltips, ShowFailureTextsAndAddressesAsTheCharactersTheyHold) {
    const std::string failure =
        "下载失败：HTTP Error 502: <b>网关错误</b><img src=\"/dev/zero\">\n请稍后再试";
    WorkItem item{.id = 1, .source = "https://example.com/watch?v=<i>1</i>"};
    item.state = WorkState::failed;
    item.message = failure;
    WorkListPanel panel;
    panel.resize(800, 400);
    panel.show();
    // The cell's position is only meaningful once the panel is laid out on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.show_list(WorkList{.items = {item}, .next_id = 2}, false);
    QTreeWidgetItem* row = panel.row_of(1);
    ASSERT_NE(row, nullptr);

    struct Case {
        const char* name;
        int column;
        std::string text;
    };
    const Case cases[] = {
        {"the state", WorkListPanel::STATE, failure},
        {"the title", WorkListPanel::TITLE, item.source + "\n" + failure},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(shown_tooltip(*panel.tree, row, each.column), QString::fromStdString(each.text));
    }
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

// A site's title in the progress line and a failure in the message box: markup shows as its characters.
TEST(WindowTexts, ProgressLinesAndMessageBoxesShowMarkupAsWritten) {
    const std::string markup = "<b>标题</b><img src=\"/dev/zero\">";
    clipwell::testing::GatedService gate;
    std::atomic<bool> seen{false};
    gate.finish = [&](const clipwell::download_service::DownloadCallbacks& callbacks)
        -> clipwell::download_service::DownloadResult {
        callbacks.current_progress(60, markup);
        while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An old extractor's failure is offered its update in a message box.
        throw clipwell::ClipwellError(markup + "：请点“更新下载组件”");
    };
    gate.released = true;
    // Declared after `gate`, `seen` and `markup`, which the service refers to, so the window is
    // destroyed before them.
    MainWindow window(
        [&gate](const auto& request, const auto& callbacks) { return gate(request, callbacks); });
    window.show();
    clipwell::testing::part<QTextEdit>(window, "sourceEdit")->setPlainText("https://b23.tv/abc");
    clipwell::testing::part<QLineEdit>(window, "directoryEdit")->setText("/tmp/clipwell-out");
    clipwell::testing::MessageBoxAnswerer answerer(QMessageBox::Close);
    clipwell::testing::part<QPushButton>(window, "downloadButton")->click();
    auto* detail = clipwell::testing::part<QLabel>(window, "currentDetail");
    // EXPECT, not ASSERT: returning here would leave `seen` false and the service looping.
    EXPECT_TRUE(wait_until([&] { return detail->text().toStdString() == markup; }));
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_FALSE(window.grab().isNull());
    seen = true;
    ASSERT_TRUE(wait_until([&] { return !window.busy(); }));
    ASSERT_EQ(answerer.plain.size(), 1u) << "the update is offered";
    EXPECT_TRUE(answerer.plain[0]);
}

}  // namespace
}  // namespace clipwell::desktop
