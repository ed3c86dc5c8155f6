#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <thread>

#include "apps/desktop/model_settings.h"
#include "clipwell/articles/chat_probe.h"

namespace clipwell::desktop {

// "文章模型设置": the key (masked unless the user shows it), the model and the workspace, a connection test
// with what the fields say now, and "保存", which writes the per-user file.
class ModelSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* TITLE = "文章模型设置";

    explicit ModelSettingsDialog(const ModelSettings& settings, QWidget* parent = nullptr);
    // Cancels a running test and waits the moment it takes to end.
    ~ModelSettingsDialog() override;

    // What the fields say: trimmed, an empty model replaced by the default.
    ModelSettings settings() const;
    bool probe_running() const { return probe_ != nullptr; }

    QLineEdit* key_edit;
    QToolButton* show_key_button;
    QLineEdit* model_edit;
    QLineEdit* workspace_edit;
    QPushButton* test_button;
    QLabel* result_label;
    // The service's own words behind a failed test, shown on request.
    QToolButton* details_button;
    QPlainTextEdit* details_edit;
    QPushButton* save_button;
    QPushButton* cancel_button;

  public slots:
    // Starts a test, or cancels the running one.
    void _test_or_cancel();
    void _save();
    void done(int result) override;

  private:
    struct ProbeRun;

    void _build_layout(const ModelSettings& settings);
    QLayout* _build_fields();
    void _build_buttons(QVBoxLayout* root);
    void _start_probe();
    void _cancel_probe();
    void _probe_finished(const std::shared_ptr<ProbeRun>& run, const clipwell::ChatProbeResult& result);
    // `outcome` picks the colour: "", "running", "works" or "failed".
    void _show_result(const QString& text, const char* outcome, const QString& details = {});
    void _set_testing(bool testing);

    std::shared_ptr<ProbeRun> probe_;
    std::thread worker_;
};

}  // namespace clipwell::desktop
