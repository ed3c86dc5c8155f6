#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

#include "apps/desktop/clear_step_spin_box.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/work_list.h"
#include "clipwell/download_service/download_service.h"

namespace clipwell::desktop {

// Choices of the cookie combo box: label shown → browser key (absent: no browser cookies).
struct CookieOption {
    const char* label;
    const char* value;  // nullptr for "不使用"
};
inline constexpr CookieOption COOKIE_OPTIONS[] = {
    {"不使用", nullptr}, {"Chrome", "chrome"}, {"Edge", "edge"}, {"Firefox", "firefox"}, {"Brave", "brave"},
};

// What a task is asked with: the mode, the address, the folder, the cookie source, the collection's range and
// the article option. It tells the person what is missing before anything starts, and hands on only requests
// that can start.
class SourceForm : public QWidget {
    Q_OBJECT

  public:
    explicit SourceForm(QWidget* parent = nullptr);

    static constexpr int MAX_ARTICLE_IMAGES = 20;

    clipwell::download_service::DownloadMode mode() const;
    void set_mode(clipwell::download_service::DownloadMode mode);
    QString source_text() const;
    void set_source_text(const QString& text);
    void clear_source();
    // Ctrl+L: the address field, its text selected.
    void focus_source();
    // The address field's own drops, which the window takes when they are local files.
    QWidget* source_drop_area() const;
    // No change while a task runs.
    void set_running(bool running);
    // Back to no cookies (a retry without them).
    void forget_cookie_source();

    // The checked folder, after telling the person why it cannot be used.
    std::optional<QString> checked_directory();
    // The form's choices for rows of `mode` (folder, cookie source, collection range, article); absent after
    // telling the person what is missing.
    std::optional<WorkItem> row_template(clipwell::download_service::DownloadMode mode);
    // Transcribing a file of this machine with the form's folder and article option.
    std::optional<clipwell::download_service::DownloadRequest> local_request(const QString& path);

    void save(QSettings& settings) const;
    void restore(QSettings& settings);
    // The cookie source of a first start: the first browser of the list whose cookie store this user has,
    // else none (empty).
    static QString first_run_cookie_source();

    // In the order the page shows them, for the keyboard.
    QList<QWidget*> focus_chain() const;

  public slots:
    // Makes the request of the form's fields; emits it when it can start.
    void submit();

  signals:
    void submitted(const clipwell::download_service::DownloadRequest& request);
    void mode_changed(clipwell::download_service::DownloadMode mode);
    void local_files_chosen(const QStringList& paths);
    // More than one character arrived at once in the address field: a paste or a drop.
    void text_pasted();

  private:
    void _build_mode_row(QVBoxLayout* root);
    void _build_source_rows(QVBoxLayout* root);
    void _build_options(QVBoxLayout* root);
    void _build_article_options(QVBoxLayout* root);
    void _update_article_options();
    void _choose_directory();
    void _choose_local_files();
    bool _article_wanted(clipwell::download_service::DownloadMode mode) const;
    struct FormArticle {
        WorkArticle article;
        ModelSettings model;
    };
    std::optional<FormArticle> _article_request();
    bool _add_article(clipwell::download_service::DownloadRequest& request);

    QPushButton* _single_button;
    QPushButton* _collection_button;
    QButtonGroup* _mode_group;
    QTextEdit* _source_edit;
    QToolButton* _local_button;
    QLineEdit* _directory_edit;
    QToolButton* _browse_button;
    QComboBox* _cookie_combo;
    QWidget* _collection_options;
    ClearStepSpinBox* _start_spin;
    ClearStepSpinBox* _limit_spin;
    QWidget* _article_options;
    QCheckBox* _article_check;
    ClearStepSpinBox* _images_spin;
    QLineEdit* _category_edit;
    QLineEdit* _tags_edit;
    QPushButton* _model_settings_button;
};

}  // namespace clipwell::desktop

Q_DECLARE_METATYPE(clipwell::download_service::DownloadRequest)
