/*
 * Drives a shown ArticlePreview against a temporary task folder and reads back its labels,
 * buttons, context menu and text document. The fixture writes article.md and two plain-coloured
 * pictures and shows the widget, but loads no article, so a test calls show_article itself and
 * calls it again after changing a file. Helpers walk the rendered document for its picture
 * characters and turn text positions into viewport points, which the tests hand to _context_menu.
 * The later tests cover refusals: unreadable articles, and pictures that are broken, too large or
 * outside the allowed folder.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QtMath>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "apps/desktop/article_preview.h"
#include "clipwell/foundation/paths.h"
#include "desktop_test_support.h"

// The rendered article: what its reader sees of article.md, and what the preview's actions do with it.
namespace clipwell::desktop {
namespace {

using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::UrlCatcher;
using clipwell::testing::wait_until;

// As the assemble stage writes it, with a placeholder comment left by a hand edit.
const QByteArray ARTICLE =
    "---\n"
    "customer-id: video-7301\n"
    "title: 城市地铁怎样规划\n"
    "date: '2024-05-01 10:00:00'\n"
    "tags:\n"
    "- 城市\n"
    "- 交通\n"
    "categories: 城市观察\n"
    "comments: false\n"
    "thumbnail: images/01.png\n"
    "description: 一条线路从图纸到通车\n"
    "---\n"
    "\n"
    "# 城市地铁怎样规划\n"
    "\n"
    "## 线路从哪里来\n"
    "\n"
    "先看客流，再看地形。\n"
    "\n"
    "![线路图\\, 第一期](images/01.png)\n"
    "\n"
    "<!-- IMG: 旧的占位 -->\n"
    "\n"
    "站台要留出换乘的空间。\n"
    "\n"
    "![站台\\[示意\\]](images/02.png)\n";

#ifndef _WIN32
// Watches a FIFO while it lives: should anything open it for reading, which would block until a writer comes,
// it opens the writing end (so the reader goes on to an empty read) and remembers that it had to.
class FifoWatch {
  public:
    // The FIFO must exist before the thread starts polling it. path_ is not changed after this, so
    // the thread reads it without a lock.
    explicit FifoWatch(const QString& path) : path_(path.toStdString()) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        thread_ = std::thread([this] {
            while (!done_) {
                // Succeeds only while a reader has the FIFO open.
                if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                    // Atomic because the test's thread reads it while this one may still be
                    // running.
                    opened = true;
                    ::close(fd);
                }
                // A blocked reader waits about 20 ms at most before the next round releases it, so
                // a wrong open shows up as a failed expectation and not as a hung test.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // done_ has to be set before the join, or the loop would never end. Destroying a std::thread
    // that is still joinable would terminate the program.
    ~FifoWatch() {
        done_ = true;
        thread_.join();
    }

    std::atomic<bool> opened = false;

  private:
    std::string path_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};
#endif

// Pads to two digits in base 10: 1 gives images/01.png and 12 gives images/12.png, the form the
// links in ARTICLE use.
QString picture_name(int number) {
    return QString("images/%1.png").arg(number, 2, 10, QChar('0'));
}

class ArticlePreviewTest : public ::testing::Test {
  protected:
    // The window must really be exposed: isVisible() on a child label is false while its window is
    // hidden, and the picture widths are compared with the laid-out viewport.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("images"));
        write_article(ARTICLE);
        save_picture(1, QSize(1920, 1080), Qt::red);
        save_picture(2, QSize(64, 36), Qt::blue);
        preview.resize(700, 900);
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    }

    QString article_path() const { return dir.filePath("article.md"); }
    std::filesystem::path article() const { return clipwell::path_from_utf8(article_path().toStdString()); }

    // Opening with WriteOnly truncates, so each call replaces the whole article. The file is
    // closed and flushed when this returns, ready for show_article. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void write_article(const QByteArray& text) {
        QFile file(article_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }

    // Saving takes the format from the .png suffix. PNG is lossless, so a test can compare a pixel
    // with the fill colour exactly. An existing picture of that number is overwritten.
    void save_picture(int number, QSize size, QColor color) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(dir.filePath(picture_name(number))));
    }

    QTextDocument* document() const { return preview.body_view->document(); }

    // A picture as the document holds it: position counts characters from the document's start,
    // and format carries the size it is laid out at, which may be smaller than the file's.
    struct Picture {
        QString name;
        int position;
        QTextImageFormat format;
    };

    // Every picture character of the rendered body, in order.
    std::vector<Picture> pictures() const {
        std::vector<Picture> found;
        // Blocks are paragraphs, and a block's fragments are runs of characters that share one
        // format; a picture is a single character with an image format.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.charFormat().isImageFormat()) continue;
                const QTextImageFormat format = fragment.charFormat().toImageFormat();
                // Neighbouring picture characters with equal formats merge into one fragment. A
                // fragment at position 40 with length 2 must count as pictures at 40 and 41, or a
                // picture rendered twice would pass as one.
                for (int k = 0; k < fragment.length(); ++k)
                    found.push_back({format.name(), fragment.position() + k, format});
            }
        }
        return found;
    }

    // Returns the first picture of that name. Without one it records a failure and returns an
    // empty name at position 0, so the caller carries on with harmless values instead of crashing.
    Picture picture(int number) const {
        for (const Picture& each : pictures()) {
            if (each.name == picture_name(number)) return each;
        }
        ADD_FAILURE() << "no picture " << number;
        return {};
    }

    // The name must be spelled as in the picture's format, since the document looks resources up
    // by URL. An absent resource comes back as a null image.
    QImage shown_picture(const QString& name) const {
        return document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    }

    // A point of the body's viewport over the character at `position`, `width` wide, scrolled into view.
    QPoint point_on(int position, int width) const {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        // Scrolling comes before measuring, because cursorRect answers in viewport coordinates
        // that move with the scroll position.
        preview.body_view->setTextCursor(cursor);
        preview.body_view->ensureCursorVisible();
        const QRect rect = preview.body_view->cursorRect(cursor);
        // A line taller than the viewport would put its middle out of sight, so the bottom is cut
        // to the last visible row before halving. Horizontally the point lies half the width in:
        // for a picture 64 wide, 32 pixels right of its left edge.
        const int bottom = std::min(rect.bottom(), preview.body_view->viewport()->height() - 1);
        return {rect.left() + width / 2, (rect.top() + bottom) / 2};
    }

    // Uses the laid-out width, not the file's: half of 1920 would land far to the right of the
    // scaled screenshot.
    QPoint point_on_picture(int number) const {
        const Picture shown = picture(number);
        return point_on(shown.position, qRound(shown.format.width()));
    }

    QPoint point_on_text(const QString& text) const {
        // A text that is not found gives a null cursor, whose selectionStart is -1; the
        // expectation below reports that together with the text sought.
        const int position = document()->find(text).selectionStart();
        EXPECT_GE(position, 0) << text;
        return point_on(position, 8);
    }

    // The "重新截图" action of the body's context menu at `point`, if it offers one.
    QAction* regenerate_action(QMenu& menu) const {
        // Matches the exact label. A null result means the menu does not offer the action, and a
        // non-null one may be used only while the menu lives.
        for (QAction* action : menu.actions()) {
            if (action->text() == "重新截图") return action;
        }
        return nullptr;
    }

    // Declared before the preview so that it is destroyed after it: the folder outlasts the widget
    // that shows its files.
    QTemporaryDir dir;
    ArticlePreview preview;
};

TEST_F(ArticlePreviewTest, ShowsTheFrontMatterAsAHeaderAndTheBodyWithItsPictures) {
    // The title comes from the front matter, while the identical first heading of the body is
    // dropped. The description and thumbnail keys appear nowhere in the body.
    preview.show_article(article());

    EXPECT_EQ(preview.title_label->text(), "城市地铁怎样规划");
    EXPECT_EQ(preview.meta_label->text(), "分类：城市观察 · 标签：城市、交通");
    const QString body = document()->toPlainText();
    EXPECT_TRUE(body.contains("线路从哪里来") && body.contains("站台要留出换乘的空间")) << body;
    for (const char* absent :
         {"---", "customer-id", "thumbnail", "一条线路从图纸到通车", "<!--", "旧的占位"}) {
        EXPECT_FALSE(body.contains(absent)) << absent << " in " << body;
    }
    EXPECT_FALSE(body.contains("城市地铁怎样规划")) << "the title stands in the header, not a second time";

    // Each picture once, although its escaped alt text is read in pieces.
    QStringList names;
    // Comparing the whole list catches a missing picture, a doubled one and a wrong order at once.
    for (const Picture& each : pictures()) names << each.name;
    ASSERT_EQ(names, QStringList({picture_name(1), picture_name(2)}));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(shown_picture(name).isNull());
    }
    // The screenshot is scaled down to the view, keeping its shape; the small picture keeps its own size.
    const int view_width = preview.body_view->viewport()->width();
    const QTextImageFormat wide = picture(1).format;
    // The upper bound proves that the picture fits, the lower one that it was not shrunk
    // needlessly. The height follows from 1920 by 1080: a width of 640 calls for 360, give or take
    // one pixel of rounding.
    EXPECT_LE(wide.width(), view_width);
    EXPECT_GT(wide.width(), view_width / 2);
    EXPECT_NEAR(wide.height(), wide.width() * 1080 / 1920, 1);
    EXPECT_EQ(picture(2).format.width(), 64);

    preview.resize(420, 900);
    // The new size may be applied only once events have run, so this polls. picture(1) is fetched
    // anew each time because a Picture is a snapshot of the format.
    ASSERT_TRUE(wait_until([&] {
        return picture(1).format.width() <= preview.body_view->viewport()->width();
    })) << "the screenshot follows a narrower view";
    EXPECT_EQ(picture(2).format.width(), 64);
}

// Read as an article is read: from the top, Chinese sentences without spaces between them where the file
// breaks a line, the header in line with the body, each picture described beneath it.
TEST_F(ArticlePreviewTest, ReadsLikeAnArticle) {
    // Has to come before the first show_article, while the body is still empty.
    EXPECT_TRUE(preview.body_view->placeholderText().contains("生成的文章会显示在这里"))
        << "an empty preview says what will appear";
    QByteArray text =
        "---\ntitle: 标题\ncategories: 分类\n---\n\n## 小节\n第一句。\n第二句，\n第三句。\n\n"
        "English words\nstay apart.\n\n![线路图\\, 第一期](images/01.png)\n\n";
    // Sixty paragraphs make the text longer than the 900 pixel window. Without a scroll range the
    // check that it opens at the top would pass whatever the preview did.
    for (int paragraph = 0; paragraph < 60; ++paragraph) text += "后面的段落，把视图撑得比一页更长。\n\n";
    write_article(text);
    preview.show_article(article());

    const QString body = document()->toPlainText();
    // A line break inside a paragraph vanishes between Chinese sentences but becomes a space
    // between English words, so "English words" and "stay apart." join as "English words stay
    // apart."
    EXPECT_TRUE(body.contains("第一句。第二句，第三句。")) << body;
    EXPECT_TRUE(body.contains("小节\n第一句")) << "a heading keeps its own line: " << body;
    EXPECT_TRUE(body.contains("English words stay apart.")) << body;
    const int shown = picture(1).position;
    // The caption is a block of its own right after the picture's, with the alt text's escaped
    // comma resolved to a plain one.
    const QTextBlock caption = document()->findBlock(shown).next();
    EXPECT_EQ(caption.text(), "线路图, 第一期");
    EXPECT_EQ(caption.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QScrollBar* scroll = preview.body_view->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), 0) << "it opens at the top";
    // The body text starts after the view's frame and the document's margin, the latter rounded up
    // to whole pixels: a frame of 1 and a margin of 4 would give 5. Both labels need the same left
    // margin to line up with it.
    const int inset = preview.body_view->frameWidth() + qCeil(document()->documentMargin());
    EXPECT_EQ(preview.title_label->contentsMargins().left(), inset);
    EXPECT_EQ(preview.meta_label->contentsMargins().left(), inset);
}

TEST_F(ArticlePreviewTest, TheHeaderTakesWhatTheFrontMatterHas) {
    struct Case {
        const char* name;
        const char* text;
        const char* title;
        const char* meta;
    };
    // A key may be a single value or a list: [甲, 乙] is joined with 、 while 单个 stands alone. The
    // title 2024, a number in YAML, is still shown as text. Absent or unparsable front matter
    // leaves both labels empty, yet the body is rendered.
    const Case cases[] = {
        {"only a title", "---\ntitle: 只有标题\n---\n\n正文。\n", "只有标题", ""},
        {"a list of categories, one tag as text",
         "---\ntitle: 2024\ncategories: [甲, 乙]\ntags: 单个\n---\n正文。\n", "2024",
         "分类：甲、乙 · 标签：单个"},
        {"no front matter", "# 小标题\n\n正文。\n", "", ""},
        {"front matter that is no YAML", "---\ntitle: [未闭合\n---\n\n正文。\n", "", ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        write_article(each.text);
        preview.show_article(article());
        EXPECT_EQ(preview.title_label->text(), each.title);
        // An empty title must hide its label, not leave a blank row, so the expected visibility
        // follows from whether the expected title has a first character.
        EXPECT_EQ(preview.title_label->isVisible(), *each.title != '\0');
        EXPECT_EQ(preview.meta_label->text(), each.meta);
        EXPECT_TRUE(document()->toPlainText().contains("正文。")) << document()->toPlainText();
        EXPECT_FALSE(document()->toPlainText().contains("title")) << document()->toPlainText();
    }
    // Looks at what the last case left behind, so the front matter that is no YAML has to stay at
    // the end of the table.
    EXPECT_TRUE(preview.status_label->text().contains("格式有误")) << preview.status_label->text();
}

TEST_F(ArticlePreviewTest, CopyPutsTheWholeFileOnTheClipboardByteForByte) {
    // Replaces in a copy, leaving ARTICLE as it is. With \r\n endings the comparison fails if the
    // text is normalised on its way to the clipboard.
    const QByteArray windows_lines = QByteArray(ARTICLE).replace("\n", "\r\n");
    write_article(windows_lines);
    preview.show_article(article());
    ASSERT_EQ(preview.title_label->text(), "城市地铁怎样规划");

    // Emptied first, so that text left over from before the click cannot satisfy the comparison.
    QApplication::clipboard()->clear();
    QTest::mouseClick(preview.copy_markdown_button, Qt::LeftButton);

    EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), windows_lines);
    EXPECT_TRUE(preview.status_label->text().contains("已把 article.md 的全文复制到剪贴板"))
        << preview.status_label->text();
}

TEST_F(ArticlePreviewTest, OpenArticleHandsTheFileToTheDesktopOrSaysItIsGone) {
    struct Case {
        const char* name;
        bool removed;
    };
    for (const Case& each : {Case{"the file is there", false}, Case{"the file was removed", true}}) {
        SCOPED_TRACE(each.name);
        preview.show_article(article());
        // Removed only after the article was shown: the button is still enabled then, and the
        // missing file has to be noticed at the click.
        if (each.removed) {
            ASSERT_TRUE(QFile::remove(article_path()));
        }
        // Both helpers must exist before the click, since the handing over of the URL and the
        // message box happen during it.
        UrlCatcher catcher;
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        QTest::mouseClick(preview.open_article_button, Qt::LeftButton);

        if (each.removed) {
            EXPECT_TRUE(catcher.urls.isEmpty());
            ASSERT_EQ(answerer.texts.size(), 1);
            EXPECT_TRUE(answerer.texts[0].contains("已不存在")) << answerer.texts[0];
        } else {
            EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(article_path())});
            EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join("\n");
        }
    }
}

TEST_F(ArticlePreviewTest, RightClickOnAPictureAsksForItAgain) {
    preview.show_article(article());
    QSignalSpy requested(&preview, &ArticlePreview::regenerate_image_requested);

    struct Case {
        const char* name;
        QPoint point;
        int number;  // 0: no "重新截图"
    };
    // The points are viewport coordinates, good only while layout and scroll position stay as they
    // were when the table was built. The last one lies 200 right of the middle of a picture 64
    // wide, so 168 pixels past its edge though still on its line: being on the same line is not
    // enough to get the action.
    const Case cases[] = {
        {"the first picture", point_on_picture(1), 1},
        {"the second picture", point_on_picture(2), 2},
        {"text", point_on_text("先看客流"), 0},
        {"the empty line beside a small picture", point_on_picture(2) + QPoint(200, 0), 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Clears the signals of earlier cases, so the count of one below belongs to this trigger
        // alone.
        requested.clear();
        // The caller owns the returned menu; the unique_ptr deletes it at the end of each round,
        // and the action pointer must not be used after that.
        const std::unique_ptr<QMenu> menu(preview._context_menu(each.point));
        QAction* regenerate = regenerate_action(*menu);
        if (each.number == 0) {
            EXPECT_EQ(regenerate, nullptr);
            EXPECT_FALSE(menu->actions().isEmpty()) << "the text's own actions stay";
            continue;
        }
        ASSERT_NE(regenerate, nullptr);
        ASSERT_TRUE(regenerate->isEnabled());
        regenerate->trigger();
        ASSERT_EQ(requested.size(), 1);
        EXPECT_EQ(requested[0][0].toInt(), each.number);
    }
}

TEST_F(ArticlePreviewTest, TheActionsWaitForAnArticleAndAnIdleWindow) {
    // Walks through the states in order: no article, article shown, busy, idle again, cleared.
    // Both buttons need an article and an idle window together.
    EXPECT_FALSE(preview.open_article_button->isEnabled());
    EXPECT_FALSE(preview.copy_markdown_button->isEnabled());
    preview.show_article(article());
    EXPECT_TRUE(preview.open_article_button->isEnabled());
    EXPECT_TRUE(preview.copy_markdown_button->isEnabled());

    preview.set_busy(true);
    EXPECT_FALSE(preview.open_article_button->isEnabled());
    EXPECT_FALSE(preview.copy_markdown_button->isEnabled());
    {
        // While busy the action is still offered on a picture but greyed out, unlike over plain
        // text, where it is absent.
        const std::unique_ptr<QMenu> menu(preview._context_menu(point_on_picture(1)));
        ASSERT_NE(regenerate_action(*menu), nullptr);
        EXPECT_FALSE(regenerate_action(*menu)->isEnabled());
    }
    preview.set_busy(false);
    EXPECT_TRUE(preview.open_article_button->isEnabled());
    EXPECT_TRUE(preview.copy_markdown_button->isEnabled());

    preview.clear();
    EXPECT_FALSE(preview.open_article_button->isEnabled());
    EXPECT_FALSE(preview.copy_markdown_button->isEnabled());
    EXPECT_TRUE(document()->isEmpty());
    EXPECT_FALSE(preview.title_label->isVisible());
}

TEST_F(ArticlePreviewTest, ShowingAgainShowsAPictureTakenAgain) {
    preview.show_article(article());
    ASSERT_EQ(shown_picture(picture_name(1)).pixelColor(0, 0), QColor(Qt::red));

    // Same file name, other content: a picture kept from the first showing would still be red. At
    // 120 by 60 it fits the view, so its own size must appear in place of the earlier scaled one.
    save_picture(1, QSize(120, 60), Qt::green);
    preview.show_article(article());

    const QImage again = shown_picture(picture_name(1));
    EXPECT_EQ(again.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(picture(1).format.width(), 120);
    EXPECT_EQ(picture(1).format.height(), 60);
}

TEST_F(ArticlePreviewTest, APictureThatCannotBeShownIsNotedAndCanBeTakenAgain) {
    struct Case {
        const char* name;
        bool broken;  // else removed
        const char* reason;
    };
    for (const Case& each :
         {Case{"removed", false, "文件不在任务目录中"}, Case{"broken", true, "可能已损坏"}}) {
        SCOPED_TRACE(each.name);
        const QString second = dir.filePath(picture_name(2));
        // The result is ignored on purpose: in the second round the file is already gone from the
        // first, and remove returns false.
        QFile::remove(second);
        if (each.broken) {
            QFile file(second);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a picture");
        }
        preview.show_article(article());

        const QString body = document()->toPlainText();
        EXPECT_TRUE(body.contains("配图 images/02.png 无法显示") && body.contains(each.reason)) << body;
        EXPECT_TRUE(preview.status_label->text().contains("有 1 张配图无法显示"))
            << preview.status_label->text();
        // Only picture 1 may remain, so the failed one leaves no picture character behind, just
        // its note.
        EXPECT_EQ(pictures().size(), 1u) << "the other picture is still shown";

        QSignalSpy requested(&preview, &ArticlePreview::regenerate_image_requested);
        // The note stands in for the picture in the menu too: a right click on its text asks for
        // number 2, although no image is there to hit.
        const std::unique_ptr<QMenu> menu(preview._context_menu(point_on_text("配图 images/02.png")));
        ASSERT_NE(regenerate_action(*menu), nullptr);
        regenerate_action(*menu)->trigger();
        ASSERT_EQ(requested.size(), 1);
        EXPECT_EQ(requested[0][0].toInt(), 2);
    }
}

TEST_F(ArticlePreviewTest, AnArticleThatCannotBeReadIsSaidSoInThePreview) {
    struct Case {
        const char* name;
        QString path;
        const char* text;
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.md"));
    {
        QFile huge(dir.filePath("huge.md"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // One byte over 5 MB, that is 5242881 bytes; resize extends the file without the test
        // having to write content.
        ASSERT_TRUE(huge.resize(5 * 1024 * 1024 + 1));
    }
    std::vector<Case> cases = {
        {"missing", dir.filePath("missing.md"), "找不到文章文件"},
        {"a folder", dir.filePath("folder.md"), "无法读取文章文件"},
        {"far too large", dir.filePath("huge.md"), "文章文件超过 5 MB"},
    };
#ifndef _WIN32
    // Lives until the end of the test, so the watch covers the whole loop below.
    FifoWatch fifo(dir.filePath("pipe.md"));
    cases.push_back({"a FIFO", dir.filePath("pipe.md"), "无法读取文章文件"});
#endif
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A readable article goes first, so that each failure must also clear the earlier title
        // and pictures and disable copying, not merely add a message.
        preview.show_article(article());
        preview.show_article(clipwell::path_from_utf8(each.path.toStdString()));
        EXPECT_TRUE(document()->toPlainText().contains(each.text)) << document()->toPlainText();
        EXPECT_TRUE(pictures().empty());
        EXPECT_FALSE(preview.title_label->isVisible());
        EXPECT_FALSE(preview.copy_markdown_button->isEnabled());
    }
#ifndef _WIN32
    EXPECT_FALSE(fifo.opened) << "the FIFO was opened";
#endif
}

TEST_F(ArticlePreviewTest, OnlyRegularFilesOfModestSizeUnderImagesAreRead) {
    namespace fs = std::filesystem;
    const fs::path task = clipwell::path_from_utf8(dir.path().toStdString());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath("outside.png");
    ASSERT_TRUE(QImage(QSize(8, 8), QImage::Format_RGB32).save(outside));
    // A valid picture, so only its place beside the article, and not its content, can be the
    // reason for refusing it.
    ASSERT_TRUE(QFile::copy(outside, dir.filePath("beside.png")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("images/folder.png"));
    {
        QFile big(dir.filePath("images/big.png"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // One byte over the 20 MB limit: 20971521 bytes.
        ASSERT_TRUE(big.resize(20 * 1024 * 1024 + 1));
    }
    const fs::path outside_path = clipwell::path_from_utf8(outside.toStdString());

    struct Case {
        QString name;
        QString target;
        const char* note;  // none: the picture is shown
    };
    // The place is judged by where a path ends up, not by how it begins: images/../beside.png
    // starts in images but leaves it. A folder and an oversized file lie inside images and so get
    // notes of their own.
    std::vector<Case> cases = {
        {"up and out of the task", QDir(dir.path()).relativeFilePath(outside),
         "只显示任务的 images 文件夹中的图片"},
        {"an absolute path", outside, "只显示任务的 images 文件夹中的图片"},
        {"a file address", QUrl::fromLocalFile(outside).toString(), "只显示任务的 images 文件夹中的图片"},
        {"a host's share", "file://host/share/x.png", "只显示任务的 images 文件夹中的图片"},
        {"beside the article", "beside.png", "只显示任务的 images 文件夹中的图片"},
        {"into images and out again", "images/../beside.png", "只显示任务的 images 文件夹中的图片"},
        {"a folder", "images/folder.png", "它不是普通文件"},
        {"over 20 MB", "images/big.png", "文件超过 20 MB"},
        {"a picture of the task", "./images/02.png", nullptr},
    };
#ifndef _WIN32
    cases.push_back({"the endless device", "/dev/zero", "只显示任务的 images 文件夹中的图片"});
    // Links are judged by their target: this one and link.png lead out of images and are refused,
    // while alias.png points at 01.png within it and is shown.
    fs::create_symlink("/dev/zero", task / "images" / "zero.png");
    cases.push_back(
        {"a link to the endless device", "images/zero.png", "只显示任务的 images 文件夹中的图片"});
    fs::create_symlink(outside_path, task / "images" / "link.png");
    cases.push_back({"a link out of images", "images/link.png", "只显示任务的 images 文件夹中的图片"});
    fs::create_symlink(task / "images" / "01.png", task / "images" / "alias.png");
    cases.push_back({"a link within images", "images/alias.png", nullptr});
    FifoWatch fifo(dir.filePath("images/pipe.png"));
    cases.push_back({"a FIFO", "images/pipe.png", "它不是普通文件"});
#endif
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name.toStdString());
        // Each case gets an article with a single picture, so the picture count is either one or
        // none.
        write_article("# 标题\n\n正文。\n\n![图](" + each.target.toUtf8() + ")\n");
        preview.show_article(article());
        const QString body = document()->toPlainText();
        if (!each.note) {
            ASSERT_EQ(pictures().size(), 1u) << body;
            EXPECT_FALSE(shown_picture(pictures()[0].name).isNull());
            continue;
        }
        EXPECT_TRUE(pictures().empty());
        EXPECT_TRUE(body.contains("无法显示") && body.contains(each.note)) << body;
        // A refused picture costs only itself; the text around it is still rendered.
        EXPECT_TRUE(body.contains("正文。")) << body;
    }
#ifndef _WIN32
    EXPECT_FALSE(fifo.opened) << "the FIFO was opened";
#endif
}

TEST_F(ArticlePreviewTest, PicturesComeFromTheFolderThePreviewIsGiven) {
    QTemporaryDir frames;
    ASSERT_TRUE(frames.isValid());
    ASSERT_TRUE(QImage(QSize(8, 8), QImage::Format_RGB32).save(frames.filePath("03.png")));
    // The link is written relative to the article's folder, leading out of the task and into the
    // other temporary folder.
    const QString in_frames = QDir(dir.path()).relativeFilePath(frames.filePath("03.png"));
    write_article("![在别处](" + in_frames.toUtf8() + ")\n\n![任务的](images/01.png)\n");

    // The second argument takes the place of the task's images folder instead of adding to it: the
    // picture in frames is shown, and images/01.png, accepted by default, is now refused.
    preview.show_article(article(), clipwell::path_from_utf8(frames.path().toStdString()));

    ASSERT_EQ(pictures().size(), 1u);
    // The document keeps the name as the article spells it, not a resolved path.
    EXPECT_EQ(pictures()[0].name, in_frames);
    EXPECT_TRUE(document()->toPlainText().contains("配图 images/01.png 无法显示"))
        << document()->toPlainText();
}

}  // namespace
}  // namespace clipwell::desktop
