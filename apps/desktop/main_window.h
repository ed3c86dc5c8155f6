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
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/desktop/article_preview.h"
#include "apps/desktop/clear_step_spin_box.h"
#include "apps/desktop/download_worker.h"
#include "apps/desktop/extractor_dialog.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/work_list.h"
#include "apps/desktop/work_list_view.h"

namespace clipwell::desktop {

// Choices of the cookie combo box: label shown → browser key (absent: no browser cookies).
struct CookieOption {
    const char* label;
    const char* value;  // nullptr for "不使用"
};
inline constexpr CookieOption COOKIE_OPTIONS[] = {
    {"不使用", nullptr}, {"Chrome", "chrome"}, {"Edge", "edge"}, {"Firefox", "firefox"}, {"Brave", "brave"},
};

// The article `article` asks for, with `model`'s configuration, put into `request`; a local file gives its
// own pictures. The form and the work list both start their runs through it.
void attach_article(clipwell::download_service::DownloadRequest& request, const WorkArticle& article,
                    const ModelSettings& model);

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(DownloadServiceFunction service = default_download_service(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    QSettings settings;
    // The worker thread and worker of the running download; both null while idle. (`thread` hides
    // QObject::thread() inside this class on purpose: the window never asks for its own thread.)
    QThread* thread = nullptr;
    QPointer<DownloadWorker> worker;
    std::optional<std::filesystem::path> last_output_dir;
    bool _closing = false;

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
    QString extractor_summary;
    QLabel* current_label;
    QLabel* current_detail;
    QProgressBar* current_progress;
    QLabel* overall_label;
    QLabel* overall_detail;
    QProgressBar* overall_progress;
    QToolButton* clear_log_button;
    QPlainTextEdit* log_edit;
    // The article option (single videos and local files) and its result.
    QWidget* article_options;
    QCheckBox* article_check;
    ClearStepSpinBox* images_spin;
    QLineEdit* category_edit;
    QLineEdit* tags_edit;
    QPushButton* model_settings_button;
    QTabWidget* result_tabs;
    ArticlePreview* article_preview;
    // article.md of the last run that wrote one.
    std::optional<std::filesystem::path> last_article;

    static constexpr int MAX_ARTICLE_IMAGES = 20;

    // The work list: rows of several addresses or files, run one by one (main_window_list.cpp).
    WorkListPanel* work_list_panel;
    WorkList work_list;
    // The row the running task belongs to; absent for a task of the form.
    std::optional<int> running_item;
    // From "开始" until no row is left to run, or "停止".
    bool list_running = false;

    // Rows for the addresses of `text` when it holds several (false, nothing done, for one or none); true
    // also when the form refused them, having told why.
    bool _add_addresses(const QString& text);
    // Rows for several local files; false for fewer than two.
    bool _add_files(const QStringList& paths);

    clipwell::download_service::DownloadMode _mode() const;
    std::optional<clipwell::download_service::DownloadRequest> _request();

    // What a drop brings: a local file to transcribe, or a text with an address for the address field.
    bool _can_take(const QMimeData* data) const;
    bool _take_drop(const QMimeData* data);

    // The log keeps only its last lines.
    static constexpr int LOG_MAX_LINES = 5000;
    // About five lines: the last steps stay in sight however small the window gets.
    static constexpr int LOG_MIN_HEIGHT = 96;
    // What the window asks for where the screen has room; on a smaller screen it takes what there is.
    static constexpr QSize PREFERRED_SIZE{820, 720};
    static constexpr QSize PREFERRED_MINIMUM_SIZE{700, 480};

    // Keeps the window, its minimum and its position within the available area of its screen.
    void fit_to_screen();

    // The cookie source of a first start: the first browser of the list whose cookie store this user has,
    // else none (empty).
    static QString first_run_cookie_source();

  public slots:
    void _set_mode(clipwell::download_service::DownloadMode mode);
    void _choose_directory();
    void _choose_local_file();
    void _start_download();
    // Transcribes a video or audio file of this machine into a task directory of its own.
    void _start_local_transcription(const QString& path);
    // Esc: asks before cancelling the running task.
    void _ask_cancel();
    void _set_running(bool running);
    void _cancel_download();
    void _append_log(const QString& message);
    void _set_current_progress(int value, const QString& label);
    void _set_overall_progress(int value, const QString& label);
    void _download_succeeded(const clipwell::download_service::DownloadResult& result);
    void _download_cancelled();
    void _download_failed(const QString& message);
    void _browser_cookie_locked(const QString& message);
    // Offers to run the same task again without cookies.
    void _browser_cookie_unreadable(const QString& message);
    void _thread_finished();
    void _open_output_directory();
    void _open_transcript();
    // "下载组件"; `update_now` starts the update at once (the user chose it in a failure's message box).
    void _show_extractor_dialog(bool update_now = false);
    void _save_settings();
    void _restore_settings();
    void _update_article_options();
    // Takes image `number` of the shown article again and shows the article anew.
    void _retake_image(int number);
    void _start_list();
    void _stop_list();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ExtractorSummaryReader _extractor_reader;
    void _set_extractor_summary(const QString& summary);
    void _build_layout();
    QWidget* _build_article_options();
    QWidget* _build_result_tabs(QWidget* log_page);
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
    void _save_article_settings();
    void _restore_article_settings();
    void _build_shortcuts();
    std::optional<QString> _checked_directory();
    // transcript.txt of the last finished single video or local file, when it is there.
    std::optional<QString> last_transcript() const;
    // `fresh_log`: the log starts empty; the work list keeps one log for all its rows. `before_start`
    // connects more to the worker before its thread starts, when no signal can have been missed yet.
    void _start_task(TaskRequest request, const QString& status, bool fresh_log = true,
                     const std::function<void()>& before_start = {});
    // Runs `action` now when idle, else once the running task's thread has ended.
    void wait_until_idle_then(std::function<void()> action);

    void _build_work_list();
    void _load_work_list();
    void _save_work_list();
    void _show_work_list();
    std::optional<WorkItem> _form_item(clipwell::download_service::DownloadMode mode);
    void _queue(std::vector<WorkItem> items, qsizetype offered);
    void _take_several_from_field();
    // "开始下载" with several addresses in the field, or with an empty field and rows waiting; false
    // otherwise.
    bool _start_from_form_or_list();
    bool _article_key_ready();
    std::optional<clipwell::download_service::DownloadRequest> _item_request(const WorkItem& item,
                                                                             QString& problem);
    void _run_next_item();
    void _connect_item_worker(int id, bool collection);
    void _item_ended(int id, WorkState state, const QString& message,
                     const std::optional<clipwell::download_service::DownloadResult>& result);
    void _finish_list();
    void _remove_items(const QList<int>& ids);
    void _retry_items(const QList<int>& ids);
    void _open_item(int id, OpenTarget target);

    DownloadServiceFunction _service;
    // The running or last task, for running it again.
    std::optional<TaskRequest> _last_request;
    bool _screen_watched = false;
    // Where the focus was when the running task started; it returns there afterwards.
    QPointer<QWidget> _focus_before_run;
    QString _last_status;
    // Where the shown article's images come from when its folder holds no video (a local file).
    std::optional<std::filesystem::path> _article_frames;
    // What waits for the running task's thread to end (wait_until_idle_then).
    std::vector<std::function<void()>> _when_idle;
    // The running worker's flag, kept apart from the worker object, which its own thread deletes.
    std::shared_ptr<std::atomic<bool>> _worker_cancelled;
    // What the work list's current run has done so far, for its closing words.
    int _list_succeeded = 0;
    int _list_failed = 0;
    int _list_cancelled = 0;
};

}  // namespace clipwell::desktop
