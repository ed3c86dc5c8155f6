#pragma once

#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/desktop/article_preview.h"
#include "apps/desktop/extractor_dialog.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/run_panel.h"
#include "apps/desktop/source_form.h"
#include "apps/desktop/task_runner.h"
#include "apps/desktop/work_list.h"
#include "apps/desktop/work_list_view.h"
#include "apps/desktop/work_queue.h"

namespace clipwell::desktop {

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

    // What the window asks for where the screen has room; on a smaller screen it takes what there is.
    static constexpr QSize PREFERRED_SIZE{820, 720};
    static constexpr QSize PREFERRED_MINIMUM_SIZE{700, 480};

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Making (main_window_layout.cpp).
    void _build_layout();
    QLayout* _build_action_row();
    QWidget* _build_result_tabs();
    void _build_work_list();
    void _build_shortcuts();
    void _set_focus_order();
    void _wire_tasks();
    void _fit_to_screen();
    void _save_settings();
    void _restore_settings();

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
    void _failed(const QString& message);
    void _cookie_locked(const QString& message);
    // Offers to run the same task again without cookies.
    void _cookie_unreadable(const QString& message);
    void _open_output_directory();
    void _open_transcript();
    // transcript.txt of the last finished single video or local file, when it is there.
    std::optional<QString> _last_transcript() const;
    // "下载组件"; `update_now` starts the update at once (the user chose it in a failure's message box).
    void _show_extractor_dialog(bool update_now = false);
    void _set_extractor_summary(const QString& summary);
    void _show_article(const clipwell::download_service::DownloadResult& result);
    // Takes image `number` of the shown article again and shows the article anew.
    void _retake_image(int number);

    // The work list and what comes from outside the form (main_window_list.cpp).
    void _show_load(const ListLoad& load);
    void _show_work_list();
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
    // What a drop brings: local files to transcribe, or a text with an address for the address field.
    bool _can_take(const QMimeData* data) const;
    bool _take_drop(const QMimeData* data);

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

    SourceForm* _form;
    RunPanel* _run;
    QPushButton* _download_button;
    QPushButton* _cancel_button;
    QPushButton* _open_button;
    QPushButton* _transcript_button;
    // "下载组件…": the extractor in use (its summary as the tooltip) and its update.
    QPushButton* _extractor_button;
    QTabWidget* _result_tabs;
    ArticlePreview* _preview;
    WorkListPanel* _list_panel;
};

}  // namespace clipwell::desktop
