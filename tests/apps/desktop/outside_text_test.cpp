#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>

#include "apps/desktop/work_list.h"
#include "apps/desktop/work_list_view.h"
#include "desktop_test_support.h"

// Texts that come from outside (a site's answer, a failure, an address) shown in the work list.
namespace clipwell::desktop {
namespace {

using clipwell::testing::wait_until;

// The tooltip Qt shows over a row's cell, read as its reader sees it.
QString shown_tooltip(QTreeWidget& tree, QTreeWidgetItem* row, int column) {
    const QPoint point =
        tree.visualItemRect(row).topLeft() + QPoint(tree.header()->sectionPosition(column) + 4, 4);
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
    EXPECT_FALSE(tip->grab().isNull());
    const QString text = tip->text();
    const bool rich =
        tip->textFormat() == Qt::RichText || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QToolTip::hideText();
    if (!rich) return text;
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
