#include "apps/desktop/article_preview.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QRegularExpression>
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
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/message_boxes.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/yaml_values.h"

namespace clipwell::desktop {

namespace {

// Marks the text standing in for a screenshot that could not be shown, with the screenshot's number, so that
// the note offers "重新截图" as the picture would have.
constexpr int MISSING_PICTURE_NUMBER = QTextFormat::UserProperty + 1;

// Resizing by dragging sends a stream of width changes; the screenshots are scaled again once it settles.
constexpr int REFIT_DELAY_MS = 120;

constexpr int PARAGRAPH_SPACING = 10;
constexpr int LINE_HEIGHT_PERCENT = 150;

struct ArticleText {
    QString front_matter;
    QString body;
};

QString without_trailing_space(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace()) --end;
    return line.first(end);
}

// The YAML block between a first line "---" and the next line "---" or "..."; without both, all is body.
ArticleText split_front_matter(QString text) {
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const qsizetype first_end = text.indexOf('\n');
    if (first_end < 0 || without_trailing_space(text.first(first_end)) != "---") return {{}, text};
    for (qsizetype start = first_end + 1; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        const QString line = without_trailing_space(text.sliced(start, end - start));
        if (line == "---" || line == "...") {
            return {text.sliced(first_end + 1, start - first_end - 1),
                    text.sliced(std::min(end + 1, text.size()))};
        }
        start = end + 1;
    }
    return {{}, text};
}

// A scalar as text; numbers and booleans as YAML writes them (a title "2024" is read back as a number).
QString scalar_text(const clipwell::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_number() || value.is_boolean()) return QString::fromStdString(value.dump());
    return {};
}

// A list or a single scalar, joined the way Chinese lists are.
QString list_text(const clipwell::Json& value) {
    if (!value.is_array()) return scalar_text(value);
    QStringList items;
    for (const clipwell::Json& item : value) {
        if (const QString text = scalar_text(item); !text.isEmpty()) items << text;
    }
    return items.join("、");
}

QString field_text(const clipwell::Json& front_matter, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const auto it = front_matter.find(key); it != front_matter.end()) return list_text(*it);
    }
    return {};
}

struct Header {
    QString title;
    QString meta;  // "分类：… · 标签：…", the parts present
};

// Throws std::exception when the block is no YAML.
Header read_header(const QString& front_matter) {
    const clipwell::Json data = clipwell::parse_yaml(front_matter.toStdString());
    if (!data.is_object()) return {};
    QStringList meta;
    if (const QString category = field_text(data, {"categories", "category"}); !category.isEmpty()) {
        meta << "分类：" + category;
    }
    if (const QString tags = field_text(data, {"tags"}); !tags.isEmpty()) meta << "标签：" + tags;
    return {field_text(data, {"title"}), meta.join(" · ")};
}

// The body opens with the title as a level-1 heading; under the header it would stand there a second time.
QString without_title_heading(const QString& body, const QString& title) {
    static const QRegularExpression first_heading(R"(\A\s*#[ \t]+(.*?)[ \t]*(?:\r?\n|\z))");
    const QRegularExpressionMatch match = first_heading.match(body);
    if (title.isEmpty() || !match.hasMatch() || match.captured(1) != title) return body;
    return body.sliced(match.capturedEnd());
}

// Placeholders of an earlier stage, or notes a user left; a backslash-escaped "<!--" is spoken text.
QString without_comments(const QString& body) {
    static const QRegularExpression comment(R"((?<!\\)<!--.*?-->)",
                                            QRegularExpression::DotMatchesEverythingOption);
    return QString(body).remove(comment);
}

QString plain_alt_text(const QString& alt) {
    QString plain;
    for (const QChar c : alt) {
        if (c.isSpace()) {
            if (!plain.endsWith(' ')) plain += ' ';
        } else if (c.unicode() >= 128 || c.isLetterOrNumber()) {
            plain += c;
        }
    }
    plain = plain.trimmed();
    return plain.isEmpty() ? "配图" : plain;
}

// Qt's Markdown reader puts one copy of a picture into the document for every piece its parser splits the alt
// text into (at each backslash escape, emphasis or line break) and none for an empty alt text; the assemble
// stage escapes every ASCII punctuation mark of a description. Each alt text becomes one plain piece.
QString with_plain_alt_texts(const QString& body) {
    static const QRegularExpression image_alt(R"((?<!\\)!\[((?:\\.|[^\\\[\]])*)\]\()",
                                              QRegularExpression::DotMatchesEverythingOption);
    QString result;
    qsizetype done = 0;
    for (auto it = image_alt.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += body.sliced(done, match.capturedStart(1) - done) + plain_alt_text(match.captured(1));
        done = match.capturedEnd(1);
    }
    return result + body.sliced(done);
}

// 2 for "images/02.png"; 0 for any other name, which no stage of the program can take again.
int picture_number(const QString& name) {
    static const QRegularExpression numbered(R"(\A(?:\./)?images/([0-9]{1,4})\.png\z)");
    const QRegularExpressionMatch match = numbered.match(name);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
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

// The file a relative image name of the body stands for; none for other addresses.
std::optional<QString> local_picture_path(const QString& task_dir, const QString& name) {
    const QUrl url(name);
    if (url.isLocalFile()) return url.toLocalFile();
    if (!url.scheme().isEmpty() || url.path().isEmpty()) return std::nullopt;
    return QDir(task_dir).filePath(url.path());
}

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

QString missing_picture_note(const QString& name, bool file_exists) {
    if (picture_number(name) == 0) return "［无法显示图片 " + name + "：文件不存在或不是图片。］";
    const QString problem = file_exists ? "文件无法读取，可能已损坏" : "文件不在任务目录中";
    return "［配图 " + name + " 无法显示：" + problem + "。在这里右键选择“重新截图”可以重新截取。］";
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

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(8);
    status_label = new QLabel;
    status_label->setObjectName("statusText");
    status_label->setWordWrap(true);
    open_article_button = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), "打开文章(&O)");
    open_article_button->setToolTip("用系统的默认程序打开 article.md");
    connect(open_article_button, &QPushButton::clicked, this, &ArticlePreview::_open_article);
    copy_markdown_button = new QPushButton("复制 Markdown(&M)");
    copy_markdown_button->setToolTip("把 article.md 的全文复制到剪贴板");
    connect(copy_markdown_button, &QPushButton::clicked, this, &ArticlePreview::_copy_markdown);
    action_row->addWidget(status_label, 1);
    action_row->addWidget(open_article_button);
    action_row->addWidget(copy_markdown_button);
    root->addLayout(action_row);

    refit_timer_.setSingleShot(true);
    refit_timer_.setInterval(REFIT_DELAY_MS);
    connect(&refit_timer_, &QTimer::timeout, this, [this] { fit_pictures(); });
    clear();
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

void ArticlePreview::show_article(const std::filesystem::path& article_md) {
    clear();
    path_ = QString::fromStdString(clipwell::path_to_utf8(article_md));
    QFile file(path_);
    if (!QFileInfo::exists(path_)) {
        show_error("找不到文章文件：\n" + path_ + "\n\n文件可能已被移动或删除，请重新生成文章。");
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        show_error("无法读取文章文件：\n" + path_ + "\n（" + file.errorString() +
                   "）\n\n请确认它没有被其他程序占用、当前用户有权读取，然后再试。");
        return;
    }
    markdown_ = QString::fromUtf8(file.readAll());
    const ArticleText text = split_front_matter(markdown_);
    Header header;
    try {
        header = read_header(text.front_matter);
    } catch (const std::exception&) {
        status_label->setText("文章开头的标题信息格式有误，标题、分类和标签无法显示；正文不受影响。");
    }
    title_label->setText(header.title);
    title_label->setVisible(!header.title.isEmpty());
    meta_label->setText(header.meta);
    meta_label->setVisible(!header.meta.isEmpty());
    const QString body = without_comments(without_title_heading(text.body, header.title));
    render_body(with_plain_alt_texts(body), QFileInfo(path_).absolutePath());
    update_actions();
}

void ArticlePreview::render_body(const QString& body, const QString& task_dir) {
    QTextDocument* document = body_view->document();
    document->setMarkdown(body);
    space_paragraphs(*document);
    std::map<QString, QImage> decoded;
    std::vector<PicturePlace> places = picture_places(*document);
    // From the end, so that a note put in place of a picture leaves the earlier positions as they were.
    std::reverse(places.begin(), places.end());
    int missing = 0;
    for (const PicturePlace& place : places) {
        const QString name = place.format.name();
        if (pictures_.contains(name)) continue;
        const std::optional<QString> path = local_picture_path(task_dir, name);
        QFile file(path.value_or(QString()));
        if (path && file.open(QIODevice::ReadOnly)) {
            Picture picture{file.readAll(), {}};
            QImage image = decode(picture.bytes);
            if (!image.isNull()) {
                picture.size = image.size();
                pictures_[name] = std::move(picture);
                decoded[name] = std::move(image);
                continue;
            }
        }
        QTextCharFormat note;
        note.setForeground(QColor("#b45309"));
        note.setBackground(QColor("#fef3c7"));
        note.setProperty(MISSING_PICTURE_NUMBER, picture_number(name));
        QTextCursor cursor(document);
        cursor.setPosition(place.position);
        cursor.setPosition(place.position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(missing_picture_note(name, path && QFileInfo::exists(*path)), note);
        ++missing;
    }
    if (missing > 0) {
        status_label->setText(
            QString("有 %1 张配图无法显示；在提示文字上右键选择“重新截图”可以重新截取。").arg(missing));
    }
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
