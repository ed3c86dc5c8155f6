#include "apps/desktop/main_window.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <iterator>

#include "apps/desktop/app_style.h"
#include "apps/desktop/flat_icons.h"
#include "clipwell/foundation/version.h"

// The window's controls and their places, and its fit to the screen it is on.
namespace clipwell::desktop {

using clipwell::download_service::DownloadRequest;

void MainWindow::_build_layout() {
    setWindowTitle(clipwell::APPLICATION_TITLE);
    setMinimumSize(PREFERRED_MINIMUM_SIZE);
    resize(PREFERRED_SIZE);

    // On a small or scaled screen the window is smaller than its content, which then scrolls instead of
    // squeezing its labels over its fields.
    auto* scroller = new QScrollArea;
    scroller->setObjectName("contentScroller");
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    // A frame for the content, not a control: the keyboard passes over it.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(scroller);
    auto* content = new QWidget;
    content->setObjectName("content");
    scroller->setWidget(content);
    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(24, 14, 24, 14);
    root->setSpacing(8);

    _form = new SourceForm;
    _run = new RunPanel;
    auto* title_box = new QVBoxLayout;
    title_box->setSpacing(2);
    auto* title = new QLabel(clipwell::APPLICATION_TITLE);
    title->setObjectName("appTitle");
    title_box->addWidget(title);
    title_box->addWidget(_run->status_line());
    root->addLayout(title_box);
    root->addWidget(_form);

    // A frame without a frame shape: an HLine draws its own 3-pixel shadow over the style sheet's colour.
    auto* separator = new QFrame;
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::NoFrame);
    separator->setFixedHeight(1);
    root->addWidget(separator);
    root->addLayout(_build_action_row());
    root->addWidget(_run);
    root->addWidget(_build_result_tabs(), 1);

    connect(_form, &SourceForm::submitted, this, [this](const DownloadRequest& request) {
        const bool article = request.article.has_value();
        _start_task({.request = request, .status = article ? "下载、提取文字并生成文章" : "下载并提取文字"});
    });
    connect(_form, &SourceForm::mode_changed, _run, &RunPanel::show_mode);
    connect(_form, &SourceForm::local_files_chosen, this, &MainWindow::open_files);
    // A paste (or a drop) of several addresses into the field becomes rows.
    connect(_form, &SourceForm::text_pasted, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::_take_several_from_field); });
    // Files dropped on the field are transcribed rather than pasted as their addresses.
    _form->source_drop_area()->installEventFilter(this);
    for (QAbstractButton* button : content->findChildren<QAbstractButton*>())
        button->installEventFilter(this);
}

QLayout* MainWindow::_build_action_row() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const auto button = [this](QStyle::StandardPixmap icon, const QString& text, const char* name,
                               const QString& tip) {
        auto* made = new QPushButton(style()->standardIcon(icon), text);
        made->setObjectName(name);
        made->setToolTip(tip);
        return made;
    };
    _download_button =
        button(QStyle::SP_MediaPlay, "开始下载", "downloadButton", "开始下载并提取文字（Ctrl+Enter）");
    // On its coloured face the icon takes the text's white, as the text does.
    _download_button->setIcon(flat_icon(FlatIcon::start, Qt::white, QColor("#fff1f4")));
    connect(_download_button, &QPushButton::clicked, this, &MainWindow::_start_download);
    _cancel_button = button(QStyle::SP_DialogCancelButton, "取消", "cancelButton", "取消当前任务（Esc）");
    connect(_cancel_button, &QPushButton::clicked, &_tasks, &TaskRunner::cancel);
    _open_button =
        button(QStyle::SP_DirOpenIcon, "打开目录", "openFolderButton", "在文件管理器中打开结果目录");
    connect(_open_button, &QPushButton::clicked, this, &MainWindow::_open_output_directory);
    _transcript_button =
        button(QStyle::SP_FileIcon, "打开文字稿", "transcriptButton", "用系统的默认程序打开 transcript.txt");
    connect(_transcript_button, &QPushButton::clicked, this, &MainWindow::_open_transcript);
    for (QPushButton* idle : {_cancel_button, _open_button, _transcript_button}) idle->setEnabled(false);
    _extractor_button = new QPushButton("下载组件…");
    _extractor_button->setObjectName("extractorButton");
    connect(_extractor_button, &QPushButton::clicked, this, [this] { _show_extractor_dialog(); });
    _set_extractor_summary("正在读取下载组件的版本…");
    row->addWidget(_download_button);
    row->addWidget(_cancel_button);
    row->addStretch();
    row->addWidget(_extractor_button);
    row->addWidget(_transcript_button);
    row->addWidget(_open_button);
    return row;
}

QWidget* MainWindow::_build_result_tabs() {
    _result_tabs = new QTabWidget;
    _result_tabs->setObjectName("resultTabs");
    _result_tabs->setAccessibleName("运行结果");
    _result_tabs->addTab(_run->log_page(), "运行日志");
    _preview = new ArticlePreview;
    _result_tabs->addTab(_preview, "文章预览");
    connect(_preview, &ArticlePreview::regenerate_image_requested, this, &MainWindow::_retake_image);
    _list_panel = new WorkListPanel;
    _result_tabs->addTab(_list_panel, "任务列表");
    return _result_tabs;
}

// Keyboard order follows the visual order.
void MainWindow::_set_focus_order() {
    QList<QWidget*> order = _form->focus_chain();
    order << _download_button << _cancel_button << _transcript_button << _open_button << _result_tabs;
    order << _run->log_focus_chain();
    order << _preview->open_article_button << _preview->copy_markdown_button << _list_panel->tree
          << _list_panel->start_button << _list_panel->cancel_button << _list_panel->remove_button
          << _list_panel->retry_button << _list_panel->retry_failed_button << _list_panel->open_button;
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void MainWindow::_fit_to_screen() {
    const QScreen* current = screen();
    if (!current) return;
    // The window manager's frame is known only once the window is shown; before that, the area is taken
    // whole.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    const QRect available = current->availableGeometry();
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    setMinimumSize(PREFERRED_MINIMUM_SIZE.boundedTo(room));
    const QSize fitted = size().boundedTo(room);
    if (fitted != size()) resize(fitted);
    // A stored position may lie partly off this screen.
    const QRect outer = frameGeometry();
    if (isVisible() && !available.contains(outer)) {
        const int x = std::clamp(outer.x(), available.left(),
                                 std::max(available.left(), available.right() - outer.width() + 1));
        const int y = std::clamp(outer.y(), available.top(),
                                 std::max(available.top(), available.bottom() - outer.height() + 1));
        move(x, y);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    _fit_to_screen();
    if (!_screen_watched && windowHandle()) {
        _screen_watched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { _fit_to_screen(); });
    }
}

}  // namespace clipwell::desktop
