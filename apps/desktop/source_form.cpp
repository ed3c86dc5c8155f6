/*
 * Reads a task's choices from the form's widgets, checks them and hands on a request only when
 * each check has passed. The constructor builds the widgets row by row, and set_mode then decides
 * which option row shows. submit, local_request and row_template each read the fields afresh:
 * checked_directory settles the folder, and the article helpers, defined in
 * source_form_article.cpp, settle the article. Those helpers tell the person what is wrong and
 * return nothing or false, so a caller just stops. The widgets themselves hold the choices; no
 * second copy has to be kept in step.
 */
#include "apps/desktop/source_form.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/work_queue.h"
#include "clipwell/download_service/download_service.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;

namespace {

const char* const SINGLE_PLACEHOLDER = "粘贴抖音或 Bilibili 视频 URL、短链接或完整分享文案";
const char* const COLLECTION_PLACEHOLDER = "粘贴抖音或 Bilibili 合集页面 URL";
const char* const LOCAL_FILE_FILTER =
    "视频或音频文件 (*.mp4 *.mkv *.mov *.webm *.flv *.avi *.ts *.m4a *.mp3 *.wav *.aac *.flac *.ogg *.opus);;"
    "所有文件 (*)";

// The label has no parent yet; the layout it is added to gives it one. The object name is shared
// by each label made here, so it marks a kind of label and not a single one.
QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("sectionLabel");
    return label;
}

QPushButton* mode_button(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setProperty("role", "modeButton");
    button->setCheckable(true);
    // One of two: read as radio buttons, which is what they are, whatever they look like.
    button->setAutoExclusive(true);
    return button;
}

// What keeps `directory` from being used as the output folder, before anything is asked of a site.
std::optional<QString> folder_problem(const QString& directory) {
    // Only for the messages: the path as the person wrote it, tidied and with the system's own
    // separators.
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(directory));
    // Absolute and cleaned, so that there is no trailing slash or ".." and each absolutePath()
    // step below drops exactly one name. A relative entry is taken from the current directory.
    QFileInfo info(QDir::cleanPath(QDir(directory).absolutePath()));
    if (info.exists() && !info.isDir()) {
        return "“" + shown + "”是一个文件，不是文件夹。请在“保存目录”中选择一个文件夹。";
    }
    // A folder still to be made is made inside its nearest existing parent.
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath()) {
        // With /home/u present and /home/u/Videos/new not, two steps end at /home/u, and that is
        // the folder whose permissions count. The climb also ends at a root that does not exist,
        // such as a drive that is not there.
        info = QFileInfo(info.absolutePath());
    }
    // The entry itself was ruled out as a file above, so a file found here is one of its parents:
    // for /home/u/a.txt/new it is a.txt, which the message names.
    if (info.exists() && !info.isDir()) {
        return "无法创建“" + shown + "”：路径上的“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”是一个文件。请在“保存目录”中选择另一个文件夹。";
    }
    if (info.exists() && !info.isWritable()) {
        return "没有权限写入“" + QDir::toNativeSeparators(info.absoluteFilePath()) +
               "”。请在“保存目录”中选择一个你有权限写入的文件夹。";
    }
    // Also reached when not even the root exists, as both checks above need an existing entry.
    // checked_directory then leaves the answer to output_root_problem.
    return std::nullopt;
}

}  // namespace

// Each builder appends to `root`, so the order of the calls is the order on the page. Widgets made
// without a parent get one once their layout has joined `root`. set_mode shows and hides widgets
// that the last two builders make, so it must not run before them. Until it is first called
// neither mode button is checked, and mode() answers single.
SourceForm::SourceForm(QWidget* parent) : QWidget(parent) {
    setObjectName("sourceForm");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    _build_mode_row(root);
    _build_source_rows(root);
    _build_options(root);
    _build_article_options(root);
}

void SourceForm::_build_mode_row(QVBoxLayout* root) {
    auto* mode_row = new QHBoxLayout;
    mode_row->setSpacing(6);
    _single_button = mode_button("单个视频", "singleButton");
    _collection_button = mode_button("视频合集", "collectionButton");
    _mode_group = new QButtonGroup(this);
    _mode_group->setExclusive(true);
    for (QPushButton* button : {_single_button, _collection_button}) {
        _mode_group->addButton(button);
        mode_row->addWidget(button);
        // setChecked does not emit clicked, so the setChecked calls inside set_mode do not lead
        // back here. A click on the mode already chosen still runs set_mode and emits mode_changed
        // again.
        connect(button, &QPushButton::clicked, this, [this, button] {
            set_mode(button == _collection_button ? DownloadMode::collection : DownloadMode::single);
        });
    }
    mode_row->addStretch();
    root->addLayout(mode_row);
}

void SourceForm::_build_source_rows(QVBoxLayout* root) {
    root->addWidget(section_label("视频地址或分享文案"));
    auto* source_row = new QHBoxLayout;
    source_row->setSpacing(8);
    _source_edit = new QTextEdit;
    _source_edit->setObjectName("sourceEdit");
    _source_edit->setAccessibleName("视频地址或分享文案");
    // Text copied from a web page arrives without its formatting.
    _source_edit->setAcceptRichText(false);
    _source_edit->setFixedHeight(76);
    // Tab leaves the field: the window must work without a mouse.
    _source_edit->setTabChangesFocus(true);
    _source_edit->setToolTip("粘贴视频地址或分享文案（Ctrl+L）；也可以把本地视频或音频文件拖到窗口上");
    // Typing never adds more than one character at a time, so an address being typed stays in the field.
    connect(_source_edit->document(), &QTextDocument::contentsChange, this, [this](int, int, int added) {
        if (added > 1) emit text_pasted();
    });
    _local_button = new QToolButton;
    _local_button->setObjectName("localFileButton");
    _local_button->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    _local_button->setToolTip("选择本地视频或音频文件，直接提取文字");
    // Read back from the tooltip, which therefore has to be set first.
    _local_button->setAccessibleName(_local_button->toolTip());
    connect(_local_button, &QToolButton::clicked, this, &SourceForm::_choose_local_files);
    source_row->addWidget(_source_edit);
    source_row->addWidget(_local_button, 0, Qt::AlignTop);
    root->addLayout(source_row);

    root->addWidget(section_label("保存目录"));
    auto* directory_row = new QHBoxLayout;
    directory_row->setSpacing(8);
    _directory_edit = new QLineEdit;
    _directory_edit->setObjectName("directoryEdit");
    _directory_edit->setAccessibleName("保存目录");
    _directory_edit->setClearButtonEnabled(true);
    _browse_button = new QToolButton;
    _browse_button->setObjectName("browseButton");
    _browse_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    _browse_button->setToolTip("选择保存目录");
    _browse_button->setAccessibleName("选择保存目录");
    connect(_browse_button, &QToolButton::clicked, this, &SourceForm::_choose_directory);
    directory_row->addWidget(_directory_edit);
    directory_row->addWidget(_browse_button);
    root->addLayout(directory_row);
}

void SourceForm::_build_options(QVBoxLayout* root) {
    auto* options = new QGridLayout;
    options->setHorizontalSpacing(14);
    options->setVerticalSpacing(8);
    options->setColumnStretch(0, 1);
    options->setColumnStretch(1, 2);
    QLabel* cookie_label = section_label("Cookie 来源");
    options->addWidget(cookie_label, 0, 0);
    _cookie_combo = new QComboBox;
    // On Linux a screen reader takes a combo box's name from its label, not from the box itself.
    cookie_label->setBuddy(_cookie_combo);
    _cookie_combo->setObjectName("cookieCombo");
    // Named by what it asks; otherwise a screen reader names it by the value it shows.
    _cookie_combo->setAccessibleName("Cookie 来源");
    // The entry without a browser carries an invalid QVariant, whose toString() is empty, and the
    // readers of currentData() take an empty string as no cookies. COOKIE_OPTIONS has that entry
    // first; forget_cookie_source and restore count on this when they select index 0.
    for (const CookieOption& option : COOKIE_OPTIONS) {
        _cookie_combo->addItem(option.label, option.value ? QVariant(QString(option.value)) : QVariant());
    }
    options->addWidget(_cookie_combo, 1, 0);
    _collection_options = new QWidget;
    _collection_options->setObjectName("collectionOptions");
    auto* collection_row = new QHBoxLayout(_collection_options);
    collection_row->setContentsMargins(0, 0, 0, 0);
    collection_row->setSpacing(10);
    _start_spin = new ClearStepSpinBox;
    _start_spin->setObjectName("startSpin");
    _start_spin->setAccessibleName("从第几集开始");
    _start_spin->setRange(1, 999999);
    _start_spin->setValue(1);
    _limit_spin = new ClearStepSpinBox;
    _limit_spin->setObjectName("limitSpin");
    _limit_spin->setAccessibleName("最多下载几集");
    _limit_spin->setRange(0, 999999);
    _limit_spin->setValue(0);
    // Special text replaces the lowest value of the range, so 0 is shown as "全部". submit and
    // row_template turn that 0 into an absent limit.
    _limit_spin->setSpecialValueText("全部");
    collection_row->addWidget(new QLabel("从第"));
    collection_row->addWidget(_start_spin);
    collection_row->addWidget(new QLabel("集开始，最多"));
    collection_row->addWidget(_limit_spin);
    collection_row->addWidget(new QLabel("个"));
    collection_row->addStretch();
    options->addWidget(_collection_options, 1, 1);
    root->addLayout(options);
}

DownloadMode SourceForm::mode() const {
    return _collection_button->isChecked() ? DownloadMode::collection : DownloadMode::single;
}

// The chosen button is checked before the other is cleared: an exclusive group refuses to uncheck
// its checked button, so the reverse order would not work. The row that gets hidden keeps its
// values, which is why row_template and _article_wanted look at mode() before they use them.
// mode_changed comes last, when the widgets already show the new mode, and also when the mode was
// the same before.
void SourceForm::set_mode(DownloadMode mode) {
    const bool collection = mode == DownloadMode::collection;
    (collection ? _collection_button : _single_button)->setChecked(true);
    (collection ? _single_button : _collection_button)->setChecked(false);
    _collection_options->setVisible(collection);
    _article_options->setVisible(!collection);
    _source_edit->setPlaceholderText(collection ? COLLECTION_PLACEHOLDER : SINGLE_PLACEHOLDER);
    emit mode_changed(mode);
}

QString SourceForm::source_text() const {
    return _source_edit->toPlainText();
}

// contentsChange does not say who changed the text, so setting more than one character here can
// emit text_pasted too.
void SourceForm::set_source_text(const QString& text) {
    _source_edit->setPlainText(text);
}

void SourceForm::clear_source() {
    _source_edit->clear();
}

// With the old text selected, the next paste or keystroke replaces it.
void SourceForm::focus_source() {
    _source_edit->setFocus(Qt::ShortcutFocusReason);
    _source_edit->selectAll();
}

// A text edit is a scroll area, whose drag and drop events arrive at its viewport and not at the
// edit itself.
QWidget* SourceForm::source_drop_area() const {
    return _source_edit->viewport();
}

void SourceForm::set_running(bool running) {
    for (QWidget* widget : std::initializer_list<QWidget*>{
             _source_edit, _local_button, _directory_edit, _browse_button, _cookie_combo, _single_button,
             _collection_button, _start_spin, _limit_spin, _article_check, _model_settings_button}) {
        widget->setEnabled(!running);
    }
    // Has to follow the loop, because it reads whether _article_check is enabled. The image count,
    // category and tags are left out of the loop since they need a ticked box as well as no
    // running task; enabling them there would open them with the box unticked.
    _update_article_options();
}

void SourceForm::forget_cookie_source() {
    _cookie_combo->setCurrentIndex(0);
}

void SourceForm::_choose_directory() {
    const QString current = _directory_edit->text().trimmed();
    // The default folder does not exist before the first download; opened there, the dialog keeps the missing
    // name in its name box and refuses every other choice. It opens at the nearest folder that exists
    // instead.
    QString start = current.isEmpty() ? QDir::homePath() : current;
    // With only /home/u present, an entry of /home/u/Videos/new takes two steps and leaves `start`
    // at /home/u. The root check ends the loop when nothing on the path exists.
    for (QDir folder(start); !folder.exists() && !folder.isRoot();) {
        folder.setPath(QFileInfo(folder.absolutePath()).path());
        start = folder.path();
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, "选择保存目录", start);
    // A cancelled dialog returns an empty string, and the entry stays as it was.
    if (!chosen.isEmpty()) _directory_edit->setText(chosen);
}

void SourceForm::_choose_local_files() {
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, "选择本地视频或音频文件", QDir::homePath(), LOCAL_FILE_FILTER);
    if (!chosen.isEmpty()) emit local_files_chosen(chosen);
}

// Gives back the trimmed entry as typed, neither cleaned nor made absolute; callers convert it
// with path_from_utf8. A failure has already been shown when this returns nothing, so callers must
// not report it again.
std::optional<QString> SourceForm::checked_directory() {
    const QString directory = _directory_edit->text().trimmed();
    if (directory.isEmpty()) {
        warn(this, "缺少目录", "请选择视频保存目录。");
        _directory_edit->setFocus();
        return std::nullopt;
    }
    std::optional<QString> problem = folder_problem(directory);
    // What only trying shows (a place where the system allows no folder, a full disk), tried and undone.
    if (!problem) {
        if (const auto found = clipwell::download_service::output_root_problem(
                clipwell::path_from_utf8(directory.toStdString()))) {
            problem = QString::fromStdString(*found);
        }
    }
    // Either check may have filled `problem`. The text is selected as well as focused, so that
    // typing replaces the refused folder.
    if (problem) {
        warn(this, "保存目录不可用", *problem, true);
        _directory_edit->setFocus(Qt::OtherFocusReason);
        _directory_edit->selectAll();
        return std::nullopt;
    }
    return directory;
}

// The checks run in the order address, folder, fit of address and mode, article. The article comes
// last because it may open dialogs for a missing key, which would be wasted on an address that is
// refused anyway. Each failure returns with the fields as they were, so the person can correct one
// and submit again.
void SourceForm::submit() {
    const QString source = _source_edit->toPlainText().trimmed();
    if (source.isEmpty()) {
        warn(this, "缺少地址", "请输入视频地址或分享文案。");
        _source_edit->setFocus();
        return;
    }
    const std::optional<QString> directory = checked_directory();
    if (!directory) return;
    // Told here, before anything is created or asked of a site.
    if (const auto hint = clipwell::download_service::source_hint(mode(), source.toStdString())) {
        // source_hint gives back only a text, so comparing it with NO_ADDRESS_HINT is what tells
        // the two cases apart for the title.
        const bool no_address = *hint == clipwell::download_service::NO_ADDRESS_HINT;
        warn(this, no_address ? "没有找到地址" : "地址与模式不符", QString::fromStdString(*hint));
        _source_edit->setFocus();
        return;
    }
    const QString cookie = _cookie_combo->currentData().toString();
    // The range fields are read in both modes, though they are visible only for a collection. A
    // start of 5 with a limit of 0 becomes start 5 and no limit; with a limit of 12 it becomes
    // start 5 and limit 12.
    DownloadRequest request{
        .mode = mode(),
        .source = source.toStdString(),
        .output_dir = clipwell::path_from_utf8(directory->toStdString()),
        .cookies_from_browser = cookie.isEmpty() ? std::nullopt : std::optional(cookie.toStdString()),
        .start = _start_spin->value(),
        .limit = _limit_spin->value() == 0 ? std::nullopt : std::optional<long long>(_limit_spin->value()),
        .transcribe = true,
    };
    // False means the person declined or was told what is wrong with the article; nothing is
    // emitted then.
    if (_add_article(request)) emit submitted(request);
}

// Takes the folder and the article from the form, but neither the cookie source nor the range,
// which keep the request's defaults. The form's mode still matters: _add_article attaches nothing
// while the form is set to collections.
std::optional<DownloadRequest> SourceForm::local_request(const QString& path) {
    const std::optional<QString> directory = checked_directory();
    if (!directory) return std::nullopt;
    DownloadRequest request{
        .mode = DownloadMode::local,
        .source = path.toStdString(),
        .output_dir = clipwell::path_from_utf8(directory->toStdString()),
        .transcribe = true,
    };
    if (!_add_article(request)) return std::nullopt;
    return request;
}

// The item has no source yet; only what its rows have in common is filled in. `row_mode` is the
// mode of those rows and may differ from the form's own mode.
std::optional<WorkItem> SourceForm::row_template(DownloadMode row_mode) {
    const std::optional<QString> directory = checked_directory();
    if (!directory) return std::nullopt;
    const QString cookie = _cookie_combo->currentData().toString();
    WorkItem item{
        .mode = row_mode,
        .output_dir = clipwell::path_from_utf8(directory->toStdString()),
        .cookies_from_browser = cookie.isEmpty() ? std::nullopt : std::optional(cookie.toStdString()),
    };
    // Both must be collections. With the form on single videos the range fields are hidden, and
    // using their values would apply a range the person cannot see.
    if (row_mode == DownloadMode::collection && mode() == DownloadMode::collection) {
        item.start = _start_spin->value();
        if (_limit_spin->value() != 0) item.limit = _limit_spin->value();
    }
    if (_article_wanted(row_mode)) {
        // Asked now, while the person is here: a missing key is offered before anything is queued.
        std::optional<FormArticle> form = _article_request();
        if (!form) return std::nullopt;
        // Only the article choices go into the item; the model settings that were loaded with them
        // are dropped here.
        item.article = std::move(form->article);
    }
    return item;
}

// The order of COOKIE_OPTIONS is the order of preference: with stores for both Edge and Firefox
// the answer is "edge". The entry with a null value is skipped before the lookup.
QString SourceForm::first_run_cookie_source() {
    for (const CookieOption& option : COOKIE_OPTIONS) {
        if (option.value && clipwell::browser_cookie_store_exists(option.value)) return option.value;
    }
    return {};
}

// Lists the widgets of both modes, including those that are hidden or disabled at the moment, so
// the chain need not be rebuilt when the mode changes.
QList<QWidget*> SourceForm::focus_chain() const {
    return {_single_button, _collection_button, _source_edit, _local_button,         _directory_edit,
            _browse_button, _cookie_combo,      _start_spin,  _limit_spin,           _article_check,
            _images_spin,   _category_edit,     _tags_edit,   _model_settings_button};
}

}  // namespace clipwell::desktop
