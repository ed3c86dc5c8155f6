#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/desktop/article_preview.h"
#include "apps/desktop/clear_step_spin_box.h"
#include "apps/desktop/extractor_dialog.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/task_runner.h"
#include "apps/desktop/work_list.h"
#include "apps/desktop/work_list_view.h"
#include "apps/desktop/work_queue.h"

namespace clipwell::desktop {

// Choices of the cookie combo box: label shown → browser key (absent: no browser cookies).
struct CookieOption {
    const char* label;
    const char* value;  // nullptr for "不使用"
};
inline constexpr CookieOption COOKIE_OPTIONS[] = {
    {"不使用", nullptr}, {"Chrome", "chrome"}, {"Edge", "edge"}, {"Firefox", "firefox"}, {"Brave", "brave"},
};

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(DownloadServiceFunction service = default_download_service(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // Files handed to the program (its arguments, "打开方式"): one is transcribed at once when the window is
    // idle; several, or one while a task runs, become rows of the work list, which starts.
    void open_files(const QStringList& paths);
    // Text handed to the program with addresses in it: several become rows, as when pasted; one goes to the
    // address field once no task runs.
    void take_text(const QString& text);
    // Whether a task runs.
    bool busy() const;

    // The log keeps only its last lines.
    static constexpr int LOG_MAX_LINES = 5000;
    // About five lines: the last steps stay in sight however small the window gets.
    static constexpr int LOG_MIN_HEIGHT = 96;
    static constexpr int MAX_ARTICLE_IMAGES = 20;
    // What the window asks for where the screen has room; on a smaller screen it takes what there is.
    static constexpr QSize PREFERRED_SIZE{820, 720};
    static constexpr QSize PREFERRED_MINIMUM_SIZE{700, 480};

    // The cookie source of a first start: the first browser of the list whose cookie store this user has,
    // else none (empty).
    static QString first_run_cookie_source();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Making (main_window_layout.cpp, main_window_article.cpp).
    void _build_layout();
    QWidget* _build_article_options();
    QWidget* _build_result_tabs(QWidget* log_page);
    void _build_shortcuts();
    void _build_work_list();
    void _wire_tasks();
    void _name_parts();
    void _fit_to_screen();

    // The form (main_window_form.cpp).
    clipwell::download_service::DownloadMode _mode() const;
    void _set_mode(clipwell::download_service::DownloadMode mode);
    void _choose_directory();
    void _choose_local_file();
    std::optional<QString> _checked_directory();
    std::optional<clipwell::download_service::DownloadRequest> _request();
    // What a drop brings: a local file to transcribe, or a text with an address for the address field.
    bool _can_take(const QMimeData* data) const;
    bool _take_drop(const QMimeData* data);
    void _save_settings();
    void _restore_settings();

    // The article option (main_window_article.cpp).
    void _update_article_options();
    bool _article_wanted(clipwell::download_service::DownloadMode mode) const;
    // The article part of a request from the option's fields and the stored model settings; absent when the
    // user has to supply something first (the key, say), in which case nothing starts.
    struct FormArticle {
        WorkArticle article;
        ModelSettings model;
    };
    std::optional<FormArticle> _article_request();
    // Adds the article to `request` when the option asks for one; false when the run must not start.
    bool _add_article(clipwell::download_service::DownloadRequest& request);
    void _show_article(const clipwell::download_service::DownloadResult& result);
    // Takes image `number` of the shown article again and shows the article anew.
    void _retake_image(int number);
    void _save_article_settings();
    void _restore_article_settings();

    // Running (main_window_run.cpp).
    void _start_download();
    // Transcribes a video or audio file of this machine into a task directory of its own.
    void _start_local_transcription(const QString& path);
    void _start_task(TaskStart task);
    void _task_started(const TaskStart& task);
    void _task_finished(const TaskOutcome& outcome);
    void _task_idle();
    // Esc: asks before cancelling the running task.
    void _ask_cancel();
    void _cancel_requested();
    void _set_running(bool running);
    void _succeeded(const clipwell::download_service::DownloadResult& result);
    void _cancelled();
    void _failed(const QString& message);
    void _cookie_locked(const QString& message);
    // Offers to run the same task again without cookies.
    void _cookie_unreadable(const QString& message);
    void _append_log(const QString& message);
    void _open_output_directory();
    void _open_transcript();
    // transcript.txt of the last finished single video or local file, when it is there.
    std::optional<QString> _last_transcript() const;
    // "下载组件"; `update_now` starts the update at once (the user chose it in a failure's message box).
    void _show_extractor_dialog(bool update_now = false);
    void _set_extractor_summary(const QString& summary);

    // The work list (main_window_list.cpp).
    void _show_load(const ListLoad& load);
    void _show_work_list();
    std::optional<WorkItem> _form_item(clipwell::download_service::DownloadMode mode);
    void _queue(std::vector<WorkItem> items, qsizetype offered);
    // Rows for the addresses of `text` when it holds several (false, nothing done, for one or none); true
    // also when the form refused them, having told why.
    bool _add_addresses(const QString& text);
    // Rows for local files; false for none.
    bool _add_files(const QStringList& paths);
    void _take_several_from_field();
    // "开始下载" with several addresses in the field, or with an empty field and rows waiting; false
    // otherwise.
    bool _start_from_form_or_list();
    bool _article_key_ready();
    void _start_list();
    void _list_finished(const ListCounts& counts);
    void _retry_items(const QList<int>& ids);
    void _open_item(int id, OpenTarget target);

    QSettings _settings;
    TaskRunner _tasks;
    WorkQueue _work;
    ExtractorSummaryReader _extractor_reader;
    // The folder of the last task that finished well.
    std::optional<std::filesystem::path> _last_output_dir;
    // article.md of the last run that wrote one.
    std::optional<std::filesystem::path> _last_article;
    // Where the shown article's images come from when its folder holds no video (a local file).
    std::optional<std::filesystem::path> _article_frames;
    bool _closing = false;
    bool _screen_watched = false;
    // Where the focus was when the running task started; it returns there afterwards.
    QPointer<QWidget> _focus_before_run;
    QString _extractor_summary;

    QLabel* status_text;
    QPushButton* single_button;
    QPushButton* collection_button;
    QButtonGroup* mode_group;
    QTextEdit* source_edit;
    QToolButton* local_button;
    QLineEdit* directory_edit;
    QToolButton* browse_button;
    QComboBox* cookie_combo;
    QWidget* collection_options;
    ClearStepSpinBox* start_spin;
    ClearStepSpinBox* limit_spin;
    QPushButton* download_button;
    QPushButton* cancel_button;
    QPushButton* open_button;
    QPushButton* transcript_button;
    // "下载组件…": the extractor in use (its summary as the tooltip) and its update.
    QPushButton* extractor_button;
    QLabel* current_label;
    QLabel* current_detail;
    QProgressBar* current_progress;
    QLabel* overall_label;
    QLabel* overall_detail;
    QProgressBar* overall_progress;
    QToolButton* clear_log_button;
    QPlainTextEdit* log_edit;
    QWidget* article_options;
    QCheckBox* article_check;
    ClearStepSpinBox* images_spin;
    QLineEdit* category_edit;
    QLineEdit* tags_edit;
    QPushButton* model_settings_button;
    QTabWidget* result_tabs;
    ArticlePreview* article_preview;
    WorkListPanel* work_list_panel;
};

}  // namespace clipwell::desktop
