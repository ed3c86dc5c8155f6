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
#include <QTabWidget>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "desktop_app/article_preview.h"
#include "desktop_app/clear_step_spin_box.h"
#include "desktop_app/download_worker.h"

namespace desktop_app {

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

    QString _mode() const;
    std::optional<download_service::DownloadRequest> _request();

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

    // The cookie source of a first start: the first browser of the list whose cookie store this user has, else
    // none (empty).
    static QString first_run_cookie_source();

  public slots:
    void _set_mode(const QString& mode);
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
    void _download_succeeded(const download_service::DownloadResult& result);
    void _download_cancelled();
    void _download_failed(const QString& message);
    void _browser_cookie_locked(const QString& message);
    // Offers to run the same task again without cookies.
    void _browser_cookie_unreadable(const QString& message);
    void _thread_finished();
    void _open_output_directory();
    void _open_transcript();
    void _save_settings();
    void _restore_settings();
    void _update_article_options();
    // Takes image `number` of the shown article again and shows the article anew.
    void _retake_image(int number);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _build_layout();
    QWidget* _build_article_options();
    QWidget* _build_result_tabs(QWidget* log_page);
    bool _article_wanted(const QString& mode) const;
    // The article part of a request from the option's fields and the stored model settings; absent when the
    // user has to supply something first (the key, say), in which case nothing starts.
    std::optional<download_service::ArticleRequest> _article_request();
    // Adds the article to `request` when the option asks for one; false when the run must not start.
    bool _add_article(download_service::DownloadRequest& request);
    void _show_article(const download_service::DownloadResult& result);
    void _save_article_settings();
    void _restore_article_settings();
    void _build_shortcuts();
    std::optional<QString> _checked_directory();
    // transcript.txt of the last finished single video or local file, when it is there.
    std::optional<QString> last_transcript() const;
    void _start_task(download_service::DownloadRequest request, const QString& status);
    // Runs `action` now when idle, else once the running task's thread has ended.
    void wait_until_idle_then(std::function<void()> action);

    DownloadServiceFunction _service;
    // The running or last task, for running it again.
    std::optional<download_service::DownloadRequest> _last_request;
    bool _screen_watched = false;
    // Where the focus was when the running task started; it returns there afterwards.
    QPointer<QWidget> _focus_before_run;
    QString _last_status;
    // Where the shown article's images come from when its folder holds no video (a local file).
    std::optional<std::filesystem::path> _article_frames;
    // The running worker's flag, kept apart from the worker object, which its own thread deletes.
    std::shared_ptr<std::atomic<bool>> _worker_cancelled;
};

}  // namespace desktop_app
