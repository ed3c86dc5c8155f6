#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <set>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "desktop_test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// How the window looks beside a polished program: lists, arrows, scroll bars, focus marks and bold Chinese.
namespace clipwell::desktop {
namespace {

using clipwell::testing::GatedService;
using clipwell::testing::wait_until;

class WindowLookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
        window = std::make_unique<MainWindow>(
            [this](const clipwell::download_service::DownloadRequest& request,
                   const clipwell::download_service::DownloadCallbacks& callbacks) {
                return gate(request, callbacks);
            });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    GatedService gate;
    std::unique_ptr<MainWindow> window;
};

int lightness(QRgb pixel) {
    return QColor(pixel).lightness();
}

bool greenish(QRgb pixel) {
    return qAlpha(pixel) > 100 && qGreen(pixel) > qRed(pixel) + 40 && qGreen(pixel) > qBlue(pixel) + 40;
}

// The colours an icon is drawn in where it is fully opaque: one for a line drawing, many for a bitmap.
std::set<QRgb> inks_of(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    const QImage image = icon.pixmap(QSize(32, 32), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    std::set<QRgb> inks;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (const QRgb pixel = image.pixel(x, y); qAlpha(pixel) == 255) inks.insert(pixel);
        }
    }
    return inks;
}

// One icon set: every button's icon and every message box's icon a line drawing in one ink.
TEST_F(WindowLookTest, EveryIconIsALineDrawingInOneInk) {
    int icons = 0;
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->icon().isNull()) continue;
        SCOPED_TRACE(button->objectName().toStdString());
        ++icons;
        EXPECT_EQ(inks_of(button->icon()).size(), 1u);
        EXPECT_EQ(inks_of(button->icon(), QIcon::Disabled).size(), 1u);
    }
    EXPECT_GE(icons, 5);
    for (const QMessageBox::Icon kind :
         {QMessageBox::Warning, QMessageBox::Question, QMessageBox::Information, QMessageBox::Critical}) {
        SCOPED_TRACE(static_cast<int>(kind));
        QMessageBox box(kind, "标题", "文字");
        EXPECT_EQ(inks_of(QIcon(box.iconPixmap())).size(), 1u);
    }
}

TEST_F(WindowLookTest, TheCookieListIsWhiteAndOpensBelowItsField) {
    QComboBox* combo = part<QComboBox>(*window, "cookieCombo");
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(wait_until([&] { return view->isVisible(); }));
    const QWidget* popup = view->window();
    EXPECT_GE(popup->mapToGlobal(QPoint(0, 0)).y(), combo->mapToGlobal(QPoint(0, combo->height())).y() - 2)
        << "the list opens below the field instead of over it";
    const QImage list = view->viewport()->grab().toImage();
    // An item that is neither current nor hovered: the list's own background.
    const QRect last = view->visualRect(combo->model()->index(combo->count() - 1, 0));
    const QRgb background = list.pixel(last.right() - 4, last.center().y());
    EXPECT_EQ(QColor(background).name(), "#ffffff");
    combo->hidePopup();
}

TEST_F(WindowLookTest, TheSpinBoxArrowsAreFlatChevronsWithoutColour) {
    for (QToolButton* button :
         part<ClearStepSpinBox>(*window, "startSpin")->findChildren<QToolButton*>("spinStepButton")) {
        const QImage image = button->icon().pixmap(QSize(13, 13)).toImage();
        int green = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) green += greenish(image.pixel(x, y));
        }
        EXPECT_EQ(green, 0) << button->toolTip().toStdString();
    }
}

TEST_F(WindowLookTest, TheDarkLogHasADarkScrollBar) {
    for (int i = 0; i < 300; ++i)
        part<QPlainTextEdit>(*window, "logEdit")->appendPlainText(QString("[download] 第 %1 行").arg(i));
    QScrollBar* bar = part<QPlainTextEdit>(*window, "logEdit")->verticalScrollBar();
    ASSERT_TRUE(wait_until([&] { return bar->isVisible(); }));
    const QImage image = bar->grab().toImage();
    long long sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) sum += lightness(image.pixel(x, y));
    }
    EXPECT_LT(sum / (image.width() * image.height()), 100) << "a light bar on the dark log";
}

TEST_F(WindowLookTest, AFocusedButtonShowsOnlyItsRing) {
    // The style draws its focus rectangle only after the keyboard moved the focus, so Tab moves it here.
    part<QPushButton>(*window, "modelSettingsButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(part<QPushButton>(*window, "modelSettingsButton"), Qt::Key_Tab);
    for (QPushButton* button : {part<QPushButton>(*window, "downloadButton")}) {
        ASSERT_TRUE(wait_until([&] { return button->hasFocus(); }));
        const QImage image = button->grab().toImage();
        // Just inside the 2-pixel ring, along the top and bottom edges, the button is one colour.
        for (const int y : {4, image.height() - 5}) {
            QSet<QRgb> colours;
            for (int x = 8; x < image.width() - 8; ++x) colours.insert(image.pixel(x, y));
            EXPECT_EQ(colours.size(), 1) << "row " << y;
        }
    }
}

// The first and last rows of `image` that hold ink (anything darker than a light grey) between two columns.
std::pair<int, int> ink_rows(const QImage& image, int left, int right) {
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, left); x < std::min(right, image.width()); ++x) {
            if (lightness(image.pixel(x, y)) < 200) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return {top, bottom};
}

TEST_F(WindowLookTest, TheCheckBoxSitsLevelWithItsLabel) {
    auto* check = part<QCheckBox>(*window, "articleCheck");
    const QImage image = check->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(check);
    const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    const auto [box_top, box_bottom] = ink_rows(image, box.left(), box.right() + 1);
    // The characters only: the shortcut's underline below "(A)" is no part of the line's middle.
    const int characters = check->fontMetrics().horizontalAdvance("生成图文文章");
    const QRect label = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    const auto [text_top, text_bottom] = ink_rows(image, label.left(), label.left() + characters);
    ASSERT_LT(box_top, box_bottom);
    ASSERT_LT(text_top, text_bottom);
    EXPECT_NEAR((box_top + box_bottom) / 2.0, (text_top + text_bottom) / 2.0, 1.0)
        << "box " << box_top << "–" << box_bottom << ", text " << text_top << "–" << text_bottom;
}

TEST_F(WindowLookTest, ChineseLabelsHaveARealBoldFace) {
    bool bold_family = false;
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        if (!app_style().contains('"' + family + '"')) continue;
        for (const QString& style : QFontDatabase::styles(family)) bold_family |= style.contains("Bold");
    }
    EXPECT_TRUE(bold_family) << "a Chinese font of the style sheet has a bold weight";
}

}  // namespace
}  // namespace clipwell::desktop
