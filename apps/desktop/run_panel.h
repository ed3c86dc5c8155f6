#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

#include "apps/desktop/task_runner.h"

namespace clipwell::desktop {

// How the running task goes: the status line, the current and overall progress and the log. The panel is the
// progress part; the status line and the log page are its too, placed by the window where they belong
// (the status under the title, the log in the result tabs).
class RunPanel : public QWidget {
    Q_OBJECT

  public:
    explicit RunPanel(QWidget* parent = nullptr);

    // The log keeps only its last lines.
    static constexpr int LOG_MAX_LINES = 5000;
    // About five lines: the last steps stay in sight however small the window gets.
    static constexpr int LOG_MIN_HEIGHT = 96;

    QLabel* status_line() const { return _status; }
    QWidget* log_page() const { return _log_page; }
    // In the order the page shows them, for the keyboard.
    QList<QWidget*> log_focus_chain() const;

    // A collection counts its episodes in an overall bar of its own.
    void show_mode(clipwell::download_service::DownloadMode mode);
    void set_status(const QString& text);
    void set_current_detail(const QString& text);
    void append_log(const QString& line);
    void clear_log();
    // Brings the log's last line into sight: where a failure's "[error]" line is.
    void reveal_log_end();
    // While a list runs, the overall row tells where the list stands ("第 12/500 项 · 失败 3") and a
    // collection row's own episode count goes to its row instead.
    void show_list_position(int percent, const QString& text);
    void end_list();
    // Where the focus goes when the control that had it is disabled: never "清空", which a Space would press.
    void take_focus();

  public slots:
    void task_started(const clipwell::desktop::TaskStart& task);
    void show_current(int value, const QString& label);
    void show_overall(int value, const QString& label);

  private:
    void _show_overall_row();

    QLabel* _status;
    QLabel* _current_label;
    QLabel* _current_detail;
    QProgressBar* _current_progress;
    QLabel* _overall_label;
    QLabel* _overall_detail;
    QProgressBar* _overall_progress;
    QWidget* _log_page;
    QToolButton* _clear_log_button;
    QPlainTextEdit* _log_edit;
    bool _collection = false;
    bool _list = false;
};

}  // namespace clipwell::desktop
