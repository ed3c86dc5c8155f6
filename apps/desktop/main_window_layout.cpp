#include "apps/desktop/main_window.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <iterator>

#include "apps/desktop/app_style.h"
#include "clipwell/foundation/version.h"

// The window's controls and their places, and its fit to the screen it is on.
namespace clipwell::desktop {

namespace {
QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("sectionLabel");
    return label;
}

// Progress labels carry a site's video titles: plain text, whatever they hold.
QLabel* status_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "statusText");
    return label;
}

QProgressBar* progress_bar() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    return bar;
}

QPushButton* mode_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setProperty("role", "modeButton");
    button->setCheckable(true);
    return button;
}

}  // namespace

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
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(scroller);
    auto* content = new QWidget;
    content->setObjectName("content");
    scroller->setWidget(content);
    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(24, 14, 24, 14);
    root->setSpacing(8);

    auto* title_row = new QHBoxLayout;
    auto* title_box = new QVBoxLayout;
    title_box->setSpacing(2);
    auto* title = new QLabel(clipwell::APPLICATION_TITLE);
    title->setObjectName("appTitle");
    status_text = status_label("就绪");
    title_box->addWidget(title);
    title_box->addWidget(status_text);
    title_row->addLayout(title_box);
    title_row->addStretch();
    root->addLayout(title_row);

    auto* mode_row = new QHBoxLayout;
    mode_row->setSpacing(6);
    single_button = mode_button("单个视频");
    collection_button = mode_button("视频合集");
    mode_group = new QButtonGroup(this);
    mode_group->setExclusive(true);
    for (QPushButton* button : {single_button, collection_button}) {
        mode_group->addButton(button);
        mode_row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, button] {
            _set_mode(button == collection_button ? clipwell::download_service::DownloadMode::collection
                                                  : clipwell::download_service::DownloadMode::single);
        });
    }
    mode_row->addStretch();
    root->addLayout(mode_row);

    root->addWidget(section_label("视频地址或分享文案"));
    auto* source_row = new QHBoxLayout;
    source_row->setSpacing(8);
    source_edit = new QTextEdit;
    source_edit->setAcceptRichText(false);
    source_edit->setFixedHeight(76);
    // Tab leaves the field: the window must work without a mouse.
    source_edit->setTabChangesFocus(true);
    source_edit->setToolTip("粘贴视频地址或分享文案（Ctrl+L）；也可以把本地视频或音频文件拖到窗口上");
    // Files dropped on the field are transcribed rather than pasted as their addresses.
    source_edit->viewport()->installEventFilter(this);
    local_button = new QToolButton;
    local_button->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    local_button->setToolTip("选择本地视频或音频文件，直接提取文字");
    local_button->setAccessibleName(local_button->toolTip());
    connect(local_button, &QToolButton::clicked, this, &MainWindow::_choose_local_file);
    source_row->addWidget(source_edit);
    source_row->addWidget(local_button, 0, Qt::AlignTop);
    root->addLayout(source_row);

    root->addWidget(section_label("保存目录"));
    auto* directory_row = new QHBoxLayout;
    directory_row->setSpacing(8);
    directory_edit = new QLineEdit;
    directory_edit->setClearButtonEnabled(true);
    browse_button = new QToolButton;
    browse_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    browse_button->setToolTip("选择保存目录");
    browse_button->setAccessibleName("选择保存目录");
    connect(browse_button, &QToolButton::clicked, this, &MainWindow::_choose_directory);
    directory_row->addWidget(directory_edit);
    directory_row->addWidget(browse_button);
    root->addLayout(directory_row);

    auto* options = new QGridLayout;
    options->setHorizontalSpacing(14);
    options->setVerticalSpacing(8);
    options->setColumnStretch(0, 1);
    options->setColumnStretch(1, 2);
    options->addWidget(section_label("Cookie 来源"), 0, 0);
    cookie_combo = new QComboBox;
    for (const CookieOption& option : COOKIE_OPTIONS) {
        cookie_combo->addItem(option.label, option.value ? QVariant(QString(option.value)) : QVariant());
    }
    options->addWidget(cookie_combo, 1, 0);
    collection_options = new QWidget;
    collection_options->setObjectName("collectionOptions");
    auto* collection_row = new QHBoxLayout(collection_options);
    collection_row->setContentsMargins(0, 0, 0, 0);
    collection_row->setSpacing(10);
    start_spin = new ClearStepSpinBox;
    start_spin->setRange(1, 999999);
    start_spin->setValue(1);
    limit_spin = new ClearStepSpinBox;
    limit_spin->setRange(0, 999999);
    limit_spin->setValue(0);
    limit_spin->setSpecialValueText("全部");
    collection_row->addWidget(new QLabel("从第"));
    collection_row->addWidget(start_spin);
    collection_row->addWidget(new QLabel("集开始，最多"));
    collection_row->addWidget(limit_spin);
    collection_row->addWidget(new QLabel("个"));
    collection_row->addStretch();
    options->addWidget(collection_options, 1, 1);
    root->addLayout(options);
    root->addWidget(_build_article_options());

    // A frame without a frame shape: an HLine draws its own 3-pixel shadow over the style sheet's colour.
    auto* separator = new QFrame;
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::NoFrame);
    separator->setFixedHeight(1);
    root->addWidget(separator);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(8);
    download_button = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "开始下载");
    download_button->setObjectName("downloadButton");
    download_button->setToolTip("开始下载并提取文字（Ctrl+Enter）");
    connect(download_button, &QPushButton::clicked, this, &MainWindow::_start_download);
    cancel_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "取消");
    cancel_button->setEnabled(false);
    cancel_button->setToolTip("取消当前任务（Esc）");
    connect(cancel_button, &QPushButton::clicked, &_tasks, &TaskRunner::cancel);
    open_button = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), "打开目录");
    open_button->setEnabled(false);
    open_button->setToolTip("在文件管理器中打开结果目录");
    connect(open_button, &QPushButton::clicked, this, &MainWindow::_open_output_directory);
    transcript_button = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), "打开文字稿");
    transcript_button->setEnabled(false);
    transcript_button->setToolTip("用系统的默认程序打开 transcript.txt");
    connect(transcript_button, &QPushButton::clicked, this, &MainWindow::_open_transcript);
    extractor_button = new QPushButton("下载组件…");
    extractor_button->setObjectName("extractorButton");
    connect(extractor_button, &QPushButton::clicked, this, [this] { _show_extractor_dialog(); });
    _set_extractor_summary("正在读取下载组件的版本…");
    action_row->addWidget(download_button);
    action_row->addWidget(cancel_button);
    action_row->addStretch();
    action_row->addWidget(extractor_button);
    action_row->addWidget(transcript_button);
    action_row->addWidget(open_button);
    root->addLayout(action_row);

    current_label = new QLabel("当前下载");
    root->addWidget(current_label);
    current_detail = status_label("等待下载");
    root->addWidget(current_detail);
    current_progress = progress_bar();
    root->addWidget(current_progress);

    auto* overall_row = new QHBoxLayout;
    overall_label = new QLabel("总体进度");
    overall_detail = status_label("尚未开始");
    overall_row->addWidget(overall_label);
    overall_row->addStretch();
    overall_row->addWidget(overall_detail);
    root->addLayout(overall_row);
    overall_progress = progress_bar();
    root->addWidget(overall_progress);

    auto* log_page = new QWidget;
    log_page->setObjectName("logPage");
    auto* log_box = new QVBoxLayout(log_page);
    log_box->setContentsMargins(0, 6, 0, 0);
    auto* log_header = new QHBoxLayout;
    log_header->addStretch();
    clear_log_button = new QToolButton;
    clear_log_button->setText("清空");
    clear_log_button->setToolTip("清空运行日志");
    log_header->addWidget(clear_log_button);
    log_box->addLayout(log_header);

    log_edit = new QPlainTextEdit;
    log_edit->setReadOnly(true);
    log_edit->setMaximumBlockCount(LOG_MAX_LINES);
    log_edit->setMinimumHeight(LOG_MIN_HEIGHT);
    log_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(clear_log_button, &QToolButton::clicked, log_edit, &QPlainTextEdit::clear);
    log_box->addWidget(log_edit, 1);
    root->addWidget(_build_result_tabs(log_page), 1);

    // Keyboard order follows the visual order.
    QWidget* order[] = {single_button,
                        collection_button,
                        source_edit,
                        local_button,
                        directory_edit,
                        browse_button,
                        cookie_combo,
                        start_spin,
                        limit_spin,
                        article_check,
                        images_spin,
                        category_edit,
                        tags_edit,
                        model_settings_button,
                        download_button,
                        cancel_button,
                        transcript_button,
                        open_button,
                        result_tabs,
                        clear_log_button,
                        log_edit,
                        article_preview->open_article_button,
                        article_preview->copy_markdown_button};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    for (QAbstractButton* button : content->findChildren<QAbstractButton*>())
        button->installEventFilter(this);
    _name_parts();
}

// Each part by a name of its own, for the style sheet, the accessibility tree and the window's tests.
void MainWindow::_name_parts() {
    const std::pair<QObject*, const char*> parts[] = {
        {status_text, "statusLine"},
        {single_button, "singleButton"},
        {collection_button, "collectionButton"},
        {source_edit, "sourceEdit"},
        {local_button, "localFileButton"},
        {directory_edit, "directoryEdit"},
        {browse_button, "browseButton"},
        {cookie_combo, "cookieCombo"},
        {start_spin, "startSpin"},
        {limit_spin, "limitSpin"},
        {cancel_button, "cancelButton"},
        {open_button, "openFolderButton"},
        {transcript_button, "transcriptButton"},
        {current_label, "currentLabel"},
        {current_detail, "currentDetail"},
        {current_progress, "currentProgress"},
        {overall_label, "overallLabel"},
        {overall_detail, "overallDetail"},
        {overall_progress, "overallProgress"},
        {clear_log_button, "clearLogButton"},
        {log_edit, "logEdit"},
        {article_check, "articleCheck"},
        {images_spin, "imagesSpin"},
        {category_edit, "categoryEdit"},
        {tags_edit, "tagsEdit"},
        {model_settings_button, "modelSettingsButton"},
    };
    for (const auto& [part, name] : parts) part->setObjectName(name);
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
