#include "apps/desktop/article_preview.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/bounded_file.h"
#include "apps/desktop/message_boxes.h"
#include "apps/desktop/reading_text.h"
#include "apps/desktop/spoken_text.h"
#include "clipwell/articles/article_markdown.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace {

// Marks the text standing in for a screenshot that could not be shown, with the screenshot's number, so that
// the note offers "重新截图" as the picture would have.
constexpr int MISSING_PICTURE_NUMBER = QTextFormat::UserProperty + 1;

// Resizing by dragging sends a stream of width changes; the screenshots are scaled again once it settles.
constexpr int REFIT_DELAY_MS = 120;

// A screenshot is a few hundred kilobytes and an article some ten; anything far larger is not one of ours.
constexpr qint64 PICTURE_MAX_BYTES = 20 * 1024 * 1024;
constexpr qint64 ARTICLE_MAX_BYTES = 5 * 1024 * 1024;

constexpr int PARAGRAPH_SPACING = 10;
constexpr int LINE_HEIGHT_PERCENT = 150;

// The header shows texts trimmed, and a list joined the way Chinese lists are.
QString list_text(const std::vector<std::string>& items) {
    QStringList texts;
    for (const std::string& item : items) {
        if (const QString text = QString::fromStdString(item).trimmed(); !text.isEmpty()) texts << text;
    }
    return texts.join("、");
}

// "分类：… · 标签：…", the parts present.
QString meta_text(const clipwell::ArticleFrontMatter& front_matter) {
    QStringList meta;
    if (const QString categories = list_text(front_matter.categories); !categories.isEmpty()) {
        meta << "分类：" + categories;
    }
    if (const QString tags = list_text(front_matter.tags); !tags.isEmpty()) meta << "标签：" + tags;
    return meta.join(" · ");
}

int picture_number(const QString& name) {
    return clipwell::article_picture_number(name.toStdString());
}

int number_in(const QTextCharFormat& format) {
    if (format.isImageFormat()) return picture_number(format.toImageFormat().name());
    return format.property(MISSING_PICTURE_NUMBER).toInt();
}

struct PicturePlace {
    int position;
    QTextImageFormat format;
};

std::vector<PicturePlace> picture_places(const QTextDocument& document) {
    std::vector<PicturePlace> places;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            // Equal neighbours share one fragment, one object character each.
            for (int k = 0; k < fragment.length(); ++k) {
                places.push_back({fragment.position() + k, fragment.charFormat().toImageFormat()});
            }
        }
    }
    return places;
}

// Qt's reader sets paragraphs without space between them and lines close together; an article reads better
// with both. A line holding a picture keeps its own height.
void space_paragraphs(QTextDocument& document) {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setBottomMargin(std::max(format.bottomMargin(), qreal(PARAGRAPH_SPACING)));
        bool has_picture = false;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            has_picture |= it.fragment().charFormat().isImageFormat();
        if (!has_picture) format.setLineHeight(LINE_HEIGHT_PERCENT, QTextBlockFormat::ProportionalHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

QTextCharFormat format_at(const QTextBlock& block, int position) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(position)) return it.fragment().charFormat();
    }
    return {};
}

// Where the character at `position` is drawn, in document coordinates; a picture is one character.
QRectF character_rect(const QTextBlock& block, int position) {
    const QTextLayout* layout = block.layout();
    if (!layout) return {};
    const int in_block = position - block.position();
    const QTextLine line = layout->lineForTextPosition(in_block);
    if (!line.isValid()) return {};
    const qreal left = line.cursorToX(in_block);
    const qreal right = line.cursorToX(in_block + 1);
    return QRectF(layout->position() + QPointF(std::min(left, right), line.y()),
                  QSizeF(std::abs(right - left), line.height()));
}

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

// What stands in place of the article when article.md cannot be shown; nothing when it can.
std::optional<QString> article_problem(const BoundedFile& file, const QString& path) {
    switch (file.refusal) {
        case FileRefusal::none:
            return std::nullopt;
        case FileRefusal::missing:
            return "找不到文章文件：\n" + path + "\n\n文件可能已被移动或删除，请重新生成文章。";
        case FileRefusal::too_large:
            return "文章文件超过 5 MB，不在这里预览：\n" + path + "\n\n可以点“打开文章”用其他程序查看。";
        case FileRefusal::outside:
        case FileRefusal::not_a_file:
        case FileRefusal::unreadable:
            break;
    }
    const QString reason = file.refusal == FileRefusal::unreadable ? file.error : "它不是普通文件";
    return "无法读取文章文件：\n" + path + "\n（" + reason +
           "）\n\n请确认它没有被其他程序占用、当前用户有权读取，然后再试。";
}

QString picture_problem(FileRefusal refusal, bool numbered) {
    switch (refusal) {
        case FileRefusal::outside:
            return "只显示任务的 images 文件夹中的图片";
        case FileRefusal::not_a_file:
            return "它不是普通文件";
        case FileRefusal::too_large:
            return "文件超过 20 MB";
        case FileRefusal::missing:
            return numbered ? "文件不在任务目录中" : "文件不存在或不是图片";
        case FileRefusal::none:
        case FileRefusal::unreadable:
            break;
    }
    return numbered ? "文件无法读取，可能已损坏" : "文件不存在或不是图片";
}

QString missing_picture_note(const QString& name, FileRefusal refusal) {
    if (picture_number(name) == 0)
        return "［无法显示图片 " + name + "：" + picture_problem(refusal, false) + "。］";
    return "［配图 " + name + " 无法显示：" + picture_problem(refusal, true) +
           "。在这里右键选择“重新截图”可以重新截取。］";
}

// Each picture that stands alone in its paragraph gets its description beneath it, as an article's figures
// do; "配图", which assembly writes when there is none, says nothing.
void add_captions(QTextDocument& document, const std::vector<clipwell::ArticlePicture>& pictures) {
    std::map<QString, std::vector<QString>> described;
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
        described[QString::fromStdString(it->target)].push_back(QString::fromStdString(it->alt).trimmed());
    std::vector<std::pair<int, QString>> captions;  // the block end after which each goes
    for (const PicturePlace& place : picture_places(document)) {
        std::vector<QString>& alts = described[place.format.name()];
        if (alts.empty()) continue;
        const QString alt = alts.back();
        alts.pop_back();
        const QTextBlock block = document.findBlock(place.position);
        if (alt.isEmpty() || alt == "配图" || block.text().trimmed().size() != 1) continue;
        captions.emplace_back(block.position() + block.length() - 1, alt);
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    centred.setBottomMargin(PARAGRAPH_SPACING);
    QTextCharFormat small;
    small.setForeground(QColor("#6b7280"));
    small.setFontPointSize(std::max(1.0, document.defaultFont().pointSizeF() * 0.9));
    // From the end, so the earlier positions stay where they were.
    for (auto it = captions.rbegin(); it != captions.rend(); ++it) {
        cursor.setPosition(it->first);
        cursor.insertBlock(centred, small);
        cursor.insertText(it->second, small);
    }
    cursor.endEditBlock();
}

// Every picture the preview shows it has read itself and put into the document. Should the document still
// look one up, it gets an empty stand-in: left to itself, Qt would read the named file whole, whatever it is.
void keep_to_own_pictures(QTextDocument& document) {
    QImage blank(1, 1, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    document.setResourceProvider([blank](const QUrl&) { return QVariant(blank); });
}

}  // namespace

ArticlePreview::ArticlePreview(QWidget* parent) : QWidget(parent) {
    setObjectName("articlePreview");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);

    title_label = new QLabel;
    title_label->setObjectName("articleTitle");
    title_label->setWordWrap(true);
    title_label->setTextFormat(Qt::PlainText);
    title_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    meta_label = new QLabel;
    meta_label->setObjectName("articleMeta");
    meta_label->setWordWrap(true);
    meta_label->setTextFormat(Qt::PlainText);
    root->addWidget(title_label);
    root->addWidget(meta_label);

    body_view = new QTextBrowser;
    body_view->setObjectName("articleBody");
    body_view->setAccessibleName("文章预览");
    body_view->setPlaceholderText(
        "勾选“生成图文文章”后开始，生成的文章会显示在这里：标题、分类、标签，正文和配图。");
    body_view->setOpenLinks(false);
    // A scroll bar that comes and goes would change the width the screenshots are scaled to, and so the
    // length that made it come or go.
    body_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_view->document()->setUndoRedoEnabled(false);
    body_view->setContextMenuPolicy(Qt::CustomContextMenu);
    body_view->viewport()->installEventFilter(this);
    connect(body_view, &QTextBrowser::customContextMenuRequested, this, [this](const QPoint& point) {
        QMenu* menu = _context_menu(point);
        menu->exec(body_view->viewport()->mapToGlobal(point));
        delete menu;
    });
    // A link in a user's own edit of the article opens in the browser, never inside the preview.
    connect(body_view, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
    });
    root->addWidget(body_view, 1);
    _build_actions(root);

    refit_timer_.setSingleShot(true);
    refit_timer_.setInterval(REFIT_DELAY_MS);
    connect(&refit_timer_, &QTimer::timeout, this, [this] { fit_pictures(); });
    clear();
}

void ArticlePreview::_build_actions(QVBoxLayout* root) {
    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(8);
    status_label = new QLabel;
    status_label->setObjectName("statusText");
    status_label->setWordWrap(true);
    status_label->setTextFormat(Qt::PlainText);
    open_article_button = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), "");
    set_button_text(open_article_button, "打开文章(&O)");
    open_article_button->setToolTip("用系统的默认程序打开 article.md");
    connect(open_article_button, &QPushButton::clicked, this, &ArticlePreview::_open_article);
    copy_markdown_button = new QPushButton;
    set_button_text(copy_markdown_button, "复制 Markdown(&M)");
    copy_markdown_button->setToolTip("把 article.md 的全文复制到剪贴板");
    connect(copy_markdown_button, &QPushButton::clicked, this, &ArticlePreview::_copy_markdown);
    action_row->addWidget(status_label, 1);
    action_row->addWidget(open_article_button);
    action_row->addWidget(copy_markdown_button);
    root->addLayout(action_row);
}

void ArticlePreview::clear() {
    refit_timer_.stop();
    path_.clear();
    markdown_.clear();
    pictures_.clear();
    fitted_width_ = -1;
    title_label->clear();
    title_label->hide();
    meta_label->clear();
    meta_label->hide();
    status_label->clear();
    // Also drops every picture the document holds, so nothing of an earlier article can be shown again.
    body_view->document()->clear();
    update_actions();
}

void ArticlePreview::set_busy(bool busy) {
    busy_ = busy;
    update_actions();
}

void ArticlePreview::update_actions() {
    open_article_button->setEnabled(!busy_ && !path_.isEmpty());
    copy_markdown_button->setEnabled(!busy_ && !markdown_.isEmpty());
}

void ArticlePreview::show_error(const QString& text) {
    body_view->setPlainText(text);
    update_actions();
}

void ArticlePreview::show_article(const std::filesystem::path& article_md,
                                  const std::optional<std::filesystem::path>& images_dir) {
    clear();
    path_ = QString::fromStdString(clipwell::path_to_utf8(article_md));
    const BoundedFile file = read_bounded_file(article_md, ARTICLE_MAX_BYTES);
    if (const std::optional<QString> problem = article_problem(file, path_)) {
        show_error(*problem);
        return;
    }
    markdown_ = QString::fromUtf8(file.bytes);
    const clipwell::ArticleMarkdown article = clipwell::read_article_markdown(file.bytes.toStdString());
    if (!article.front_matter_readable) {
        status_label->setText("文章开头的标题信息格式有误，标题、分类和标签无法显示；正文不受影响。");
    }
    const QString title = QString::fromStdString(article.front_matter.title).trimmed();
    const QString meta = meta_text(article.front_matter);
    // The header's text lines up with the body's, whatever frame the style gives the view.
    const int inset = body_view->frameWidth() + qCeil(body_view->document()->documentMargin());
    for (QLabel* label : {title_label, meta_label}) label->setContentsMargins(inset, 0, inset, 0);
    title_label->setText(title);
    title_label->setVisible(!title.isEmpty());
    meta_label->setText(meta);
    meta_label->setVisible(!meta.isEmpty());
    const std::filesystem::path task_dir = std::filesystem::absolute(article_md).parent_path();
    render_body(QString::fromStdString(article.shown_body), article.pictures, task_dir,
                images_dir.value_or(task_dir / clipwell::IMAGES_DIR_NAME));
    // An article is read from its beginning.
    body_view->moveCursor(QTextCursor::Start);
    body_view->verticalScrollBar()->setValue(0);
    update_actions();
}

void ArticlePreview::render_body(const QString& body, const std::vector<clipwell::ArticlePicture>& pictures,
                                 const std::filesystem::path& task_dir,
                                 const std::filesystem::path& images_dir) {
    // Built apart from the view, which lays out what it holds and so would look up every picture the body
    // names; the view gets the body once only the pictures read here are left in it.
    auto* document = new QTextDocument(body_view);
    document->setDefaultFont(body_view->document()->defaultFont());
    document->setUndoRedoEnabled(false);
    keep_to_own_pictures(*document);
    document->setMarkdown(joined_chinese_lines(body));
    space_paragraphs(*document);
    add_captions(*document, pictures);
    std::map<QString, QImage> decoded;
    std::vector<PicturePlace> places = picture_places(*document);
    // From the end, so that a note put in place of a picture leaves the earlier positions as they were.
    std::reverse(places.begin(), places.end());
    int missing = 0;
    for (const PicturePlace& place : places) {
        const QString name = place.format.name();
        if (pictures_.contains(name)) continue;
        const BoundedFile file = read_file_under(images_dir, task_dir, name, PICTURE_MAX_BYTES);
        FileRefusal refusal = file.refusal;
        if (refusal == FileRefusal::none) {
            QImage image = decode(file.bytes);
            if (!image.isNull()) {
                pictures_[name] = Picture{file.bytes, image.size()};
                decoded[name] = std::move(image);
                continue;
            }
            refusal = FileRefusal::unreadable;
        }
        QTextCharFormat note;
        note.setForeground(QColor("#b45309"));
        note.setBackground(QColor("#fef3c7"));
        note.setProperty(MISSING_PICTURE_NUMBER, picture_number(name));
        QTextCursor cursor(document);
        cursor.setPosition(place.position);
        cursor.setPosition(place.position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(missing_picture_note(name, refusal), note);
        ++missing;
    }
    if (missing > 0) {
        status_label->setText(
            QString("有 %1 张配图无法显示；在提示文字上右键选择“重新截图”可以重新截取。").arg(missing));
    }
    // The view's first document is its own and goes with the swap; the later ones are the preview's.
    QTextDocument* shown = body_view->document();
    const bool ours = shown->parent() == body_view;
    body_view->setDocument(document);
    if (ours) delete shown;
    fit_pictures(decoded);
}

void ArticlePreview::fit_pictures(const std::map<QString, QImage>& decoded) {
    QTextDocument* document = body_view->document();
    const int width = std::max(1, body_view->viewport()->width() - 2 * qCeil(document->documentMargin()));
    if (width == fitted_width_ && decoded.empty()) return;
    fitted_width_ = width;
    const qreal ratio = body_view->devicePixelRatioF();
    std::map<QString, QSize> shown;
    for (const auto& [name, picture] : pictures_) {
        QSize size = picture.size;
        if (size.width() > width)
            size = QSize(width, std::max(1, qRound(size.height() * qreal(width) / size.width())));
        shown[name] = size;
        const auto it = decoded.find(name);
        QImage image = it != decoded.end() ? it->second : decode(picture.bytes);
        if (size != picture.size) {
            image = image.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            image.setDevicePixelRatio(ratio);
        }
        // Put under the very name the body uses, the picture is never looked up anywhere else: neither in the
        // document's cache of earlier loads nor on disk relative to the working directory.
        document->addResource(QTextDocument::ImageResource, QUrl(name), image);
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (PicturePlace& place : picture_places(*document)) {
        const auto it = shown.find(place.format.name());
        if (it == shown.end()) continue;
        place.format.setWidth(it->second.width());
        place.format.setHeight(it->second.height());
        if (const int number = picture_number(place.format.name()); number > 0) {
            place.format.setToolTip(QString("第 %1 张配图；右键可重新截图").arg(number));
        }
        cursor.setPosition(place.position);
        cursor.setPosition(place.position + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(place.format);
    }
    cursor.endEditBlock();
}

bool ArticlePreview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_view->viewport() && event->type() == QEvent::Resize && !pictures_.empty()) {
        refit_timer_.start();
    }
    return QWidget::eventFilter(watched, event);
}

int ArticlePreview::_image_number_at(const QPoint& viewport_point) const {
    const QTextDocument* document = body_view->document();
    const QPointF point = QPointF(viewport_point) + QPointF(body_view->horizontalScrollBar()->value(),
                                                            body_view->verticalScrollBar()->value());
    const int hit = document->documentLayout()->hitTest(point, Qt::FuzzyHit);
    if (hit < 0) return 0;
    // The hit is the nearer edge of a character: the one under the point begins there or ends there.
    for (const int position : {hit, hit - 1}) {
        if (position < 0) continue;
        const QTextBlock block = document->findBlock(position);
        if (!block.isValid()) continue;
        const int number = number_in(format_at(block, position));
        if (number > 0 && character_rect(block, position).contains(point)) return number;
    }
    return 0;
}

QMenu* ArticlePreview::_context_menu(const QPoint& viewport_point) {
    const QPoint document_point = viewport_point + QPoint(body_view->horizontalScrollBar()->value(),
                                                          body_view->verticalScrollBar()->value());
    QMenu* menu = body_view->createStandardContextMenu(document_point);
    if (const int number = _image_number_at(viewport_point); number > 0) {
        auto* regenerate = new QAction("重新截图", menu);
        regenerate->setToolTip(QString("只重新截取第 %1 张配图，其余内容不变").arg(number));
        regenerate->setEnabled(!busy_);
        connect(regenerate, &QAction::triggered, this,
                [this, number] { emit regenerate_image_requested(number); });
        QAction* first = menu->actions().value(0);
        menu->insertAction(first, regenerate);
        if (first) menu->insertSeparator(first);
    }
    return menu;
}

void ArticlePreview::_open_article() {
    if (path_.isEmpty()) return;
    if (!QFileInfo(path_).isFile()) {
        warn(this, "无法打开文章",
             "文章文件已不存在，可能已被移动或删除：\n" + path_ + "\n\n请重新生成文章。", true);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path_))) {
        warn(this, "无法打开文章",
             "没有找到可以打开 Markdown 文件的程序。请用记事本等文本编辑器打开它：\n" + path_, true);
    }
}

void ArticlePreview::_copy_markdown() {
    if (markdown_.isEmpty()) return;
    QApplication::clipboard()->setText(markdown_);
    status_label->setText("已把 article.md 的全文复制到剪贴板，可以粘贴到博客或笔记的编辑器中。");
}

}  // namespace clipwell::desktop
