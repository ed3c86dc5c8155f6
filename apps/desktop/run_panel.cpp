/*
 * Displays the progress of a running task and keeps its log. Two flags, _collection from
 * show_mode() and _list from show_list_position(), decide whether the overall row is visible and
 * what it is called; _show_overall_row() applies them after a change. While _list is set, the
 * overall bar belongs to the list, and reports from the single task are kept out of it until
 * end_list().
 */
#include "apps/desktop/run_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace clipwell::desktop {

namespace {

// Progress labels carry a site's video titles: plain text, whatever they hold.
QLabel* status_label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setProperty("role", "statusText");
    label->setTextFormat(Qt::PlainText);
    return label;
}

QProgressBar* progress_bar(const char* name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    // Values are percentages. QProgressBar ignores a setValue outside its range, so the bar would
    // stay where it was.
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

// The status line and the log page are created without a parent and stay out of the panel's
// layout. The window that places them becomes their owner; the panel only keeps pointers, so both
// must live as long as it is used.
RunPanel::RunPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("runPanel");
    _status = status_label("就绪", "statusLine");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    _current_label = new QLabel("当前下载");
    _current_label->setObjectName("currentLabel");
    root->addWidget(_current_label);
    _current_detail = status_label("等待下载", "currentDetail");
    root->addWidget(_current_detail);
    _current_progress = progress_bar("currentProgress");
    _current_progress->setAccessibleName("当前进度");
    root->addWidget(_current_progress);

    auto* overall_row = new QHBoxLayout;
    _overall_label = new QLabel("总体进度");
    _overall_label->setObjectName("overallLabel");
    _overall_detail = status_label("尚未开始", "overallDetail");
    overall_row->addWidget(_overall_label);
    overall_row->addStretch();
    overall_row->addWidget(_overall_detail);
    root->addLayout(overall_row);
    _overall_progress = progress_bar("overallProgress");
    _overall_progress->setAccessibleName("总体进度");
    root->addWidget(_overall_progress);

    _log_page = new QWidget;
    _log_page->setObjectName("logPage");
    auto* log_box = new QVBoxLayout(_log_page);
    log_box->setContentsMargins(0, 6, 0, 0);
    auto* log_header = new QHBoxLayout;
    log_header->addStretch();
    _clear_log_button = new QToolButton;
    _clear_log_button->setObjectName("clearLogButton");
    _clear_log_button->setText("清空");
    _clear_log_button->setToolTip("清空运行日志");
    log_header->addWidget(_clear_log_button);
    log_box->addLayout(log_header);
    _log_edit = new QPlainTextEdit;
    _log_edit->setObjectName("logEdit");
    _log_edit->setAccessibleName("运行日志");
    _log_edit->setReadOnly(true);
    _log_edit->setMaximumBlockCount(LOG_MAX_LINES);
    _log_edit->setMinimumHeight(LOG_MIN_HEIGHT);
    _log_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(_clear_log_button, &QToolButton::clicked, _log_edit, &QPlainTextEdit::clear);
    log_box->addWidget(_log_edit, 1);
}

QList<QWidget*> RunPanel::log_focus_chain() const {
    return {_clear_log_button, _log_edit};
}

void RunPanel::show_mode(clipwell::download_service::DownloadMode mode) {
    _collection = mode == clipwell::download_service::DownloadMode::collection;
    _show_overall_row();
}

void RunPanel::show_list_position(int percent, const QString& text) {
    _list = true;
    _overall_progress->setValue(percent);
    _overall_detail->setText(text);
    _show_overall_row();
}

// Without a list this does nothing. Otherwise the bar keeps the list's last value until the next
// task_started() or show_overall(), which may write to it again once _list is off.
void RunPanel::end_list() {
    if (!_list) return;
    _list = false;
    _show_overall_row();
}

// A collection counts its episodes in the overall row, a list its rows; a single task has none.
void RunPanel::_show_overall_row() {
    // With neither flag the row is hidden and the remaining bar is titled "下载进度". With both set
    // the list wins the title: "列表进度", not "总体进度".
    for (QWidget* widget :
         std::initializer_list<QWidget*>{_overall_label, _overall_progress, _overall_detail})
        widget->setVisible(_collection || _list);
    _overall_label->setText(_list ? "列表进度" : "总体进度");
    _current_label->setText(_collection || _list ? "当前下载" : "下载进度");
}

void RunPanel::set_status(const QString& text) {
    _status->setText(text);
}

void RunPanel::set_current_detail(const QString& text) {
    _current_detail->setText(text);
}

void RunPanel::append_log(const QString& line) {
    _log_edit->appendPlainText(line);
}

// appendPlainText follows the end only if the view was already scrolled there, so a user who
// scrolled up needs this jump. Moving the cursor also drops any selection in the log.
void RunPanel::reveal_log_end() {
    _log_edit->moveCursor(QTextCursor::End);
    _log_edit->ensureCursorVisible();
}

void RunPanel::clear_log() {
    _log_edit->clear();
}

void RunPanel::take_focus() {
    _log_edit->setFocus(Qt::OtherFocusReason);
}

// Runs for every row of a list too, so the overall row is reset only outside one; otherwise each
// new row would throw the list's progress back to 0. The log is cleared only when the task asks
// for it.
void RunPanel::task_started(const TaskStart& task) {
    if (task.fresh_log) _log_edit->clear();
    _current_progress->setValue(0);
    _current_detail->setText("正在准备");
    if (!_list) {
        _overall_progress->setValue(0);
        _overall_detail->setText("尚未开始");
    }
    _status->setText(task.status);
}

void RunPanel::show_current(int value, const QString& label) {
    _current_progress->setValue(value);
    _current_detail->setText(label);
}

// With a list at 2 percent, a row reporting 50 percent of its episodes leaves the bar at 2.
void RunPanel::show_overall(int value, const QString& label) {
    if (_list) return;
    _overall_progress->setValue(value);
    _overall_detail->setText(label);
}

}  // namespace clipwell::desktop
