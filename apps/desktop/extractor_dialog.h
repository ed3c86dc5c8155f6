#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// "下载组件": which extractor the program runs and its version, "更新下载组件" with its progress and a way
// to cancel it, and "恢复上一版本".
namespace clipwell::desktop {

// "系统安装 yt-dlp 2023.03.04（/usr/bin/yt-dlp）", or what is missing. Runs the extractor: never on the
// window's thread.
QString extractor_summary_text();

// Reads extractor_summary_text() on a thread of its own and hands it to `done` on `receiver`'s thread. The
// receiver owns the reader, whose end waits for the read (a moment: one --version answer).
class ExtractorSummaryReader {
  public:
    ExtractorSummaryReader() = default;
    ~ExtractorSummaryReader();
    ExtractorSummaryReader(const ExtractorSummaryReader&) = delete;
    ExtractorSummaryReader& operator=(const ExtractorSummaryReader&) = delete;

    void start(QObject* receiver, std::function<void(const QString&)> done);

  private:
    std::thread thread_;
};

class ExtractorDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* TITLE = "下载组件";

    // `summary`: the window's account of the extractor in use, read when it started.
    explicit ExtractorDialog(const QString& summary, QWidget* parent = nullptr);
    // Cancels a running job and waits the moment it takes to end.
    ~ExtractorDialog() override;

    bool busy() const { return job_ != nullptr; }

    QLabel* summary_label;
    QLabel* result_label;
    QProgressBar* progress_bar;
    QLabel* progress_label;
    QPushButton* update_button;
    QPushButton* restore_button;
    QPushButton* cancel_button;
    QPushButton* close_button;

  signals:
    // The extractor in use changed (updated or restored): its new summary.
    void extractor_changed(const QString& summary);

  public slots:
    void _start_update();
    void _restore_previous();
    void _cancel();
    void done(int result) override;

  private:
    struct Job;

    // Runs `work` on the worker thread; its text (or its error's) ends up in the result label.
    void _run(const QString& running_text, std::function<QString(const std::shared_ptr<Job>&)> work);
    void _finished(const std::shared_ptr<Job>& job, const QString& text, bool succeeded,
                   const QString& summary);
    void _set_busy(bool busy);
    void _show_result(const QString& text, const char* outcome);

    std::shared_ptr<Job> job_;
    std::thread worker_;
};

}  // namespace clipwell::desktop
