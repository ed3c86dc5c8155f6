/*
 * Builds the article row, turns its fields into the article part of a request, and saves and
 * restores the form's lasting choices. _article_wanted decides whether an article applies at all;
 * _article_request then loads the model settings, asks for a missing key and reads the fields;
 * _add_article joins the two for a single request. Model settings are loaded anew for each
 * request, so a change made in their dialog counts from the next one. save and restore must agree
 * on the key names and on an empty cookie source meaning none.
 */
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>

#include "apps/desktop/app_style.h"
#include "apps/desktop/message_boxes.h"
#include "apps/desktop/source_form.h"
#include "apps/desktop/spoken_text.h"
#include "apps/desktop/work_queue.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/foundation/errors.h"

// The form's article option and what the form remembers between starts.
namespace clipwell::desktop {

using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;

namespace {

// The buddy links the label to its field, which is given no accessible name of its own in this
// row.
QLabel* plain_label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

void SourceForm::_build_article_options(QVBoxLayout* root) {
    _article_options = new QWidget;
    _article_options->setObjectName("articleOptions");
    auto* row = new QHBoxLayout(_article_options);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _article_check = new QCheckBox;
    set_button_text(_article_check, "生成图文文章(&A)");
    _article_check->setObjectName("articleCheck");
    _article_check->setToolTip("文字稿完成后，用文章模型整理成带配图的 Markdown 文章");
    _images_spin = new ClearStepSpinBox;
    _images_spin->setObjectName("imagesSpin");
    _images_spin->setRange(0, MAX_ARTICLE_IMAGES);
    // Set after the range, so a default above MAX_ARTICLE_IMAGES would be cut to it.
    _images_spin->setValue(static_cast<int>(clipwell::Config{}.default_images));
    _images_spin->setSuffix(" 张");
    _category_edit = new QLineEdit;
    _category_edit->setObjectName("categoryEdit");
    // Shown as a hint only: an empty field leaves the category of WorkArticle untouched in
    // _article_request.
    _category_edit->setPlaceholderText(QString::fromStdString(clipwell::Config{}.default_category));
    _tags_edit = new QLineEdit;
    _tags_edit->setObjectName("tagsEdit");
    _tags_edit->setPlaceholderText("用逗号分隔");
    _model_settings_button = new QPushButton;
    set_button_text(_model_settings_button, "文章模型设置(&K)…");
    _model_settings_button->setObjectName("modelSettingsButton");
    _model_settings_button->setToolTip("填写文章模型的 API Key、模型名称和工作空间");
    // The dialog's answer is not needed here, as _article_request loads the settings again when
    // they are used.
    connect(_model_settings_button, &QPushButton::clicked, this, [this] { edit_model_settings(this); });
    connect(_article_check, &QCheckBox::toggled, this, &SourceForm::_update_article_options);
    row->addWidget(_article_check);
    row->addWidget(plain_label("配图", _images_spin));
    row->addWidget(_images_spin);
    row->addWidget(plain_label("分类", _category_edit));
    row->addWidget(_category_edit, 1);
    row->addWidget(plain_label("标签", _tags_edit));
    row->addWidget(_tags_edit, 1);
    row->addWidget(_model_settings_button);
    // toggled fires only on a change, so the fields of the unticked box have to be disabled once
    // by hand. It needs all three fields to exist.
    _update_article_options();
    root->addWidget(_article_options);
}

void SourceForm::_update_article_options() {
    // The box stays ticked while a task runs but is disabled by set_running, so both conditions
    // are needed to keep the fields closed during a run.
    const bool on = _article_check->isChecked() && _article_check->isEnabled();
    for (QWidget* widget : std::initializer_list<QWidget*>{_images_spin, _category_edit, _tags_edit}) {
        widget->setEnabled(on);
    }
}

// Both modes count. A local file taken while the form is set to collections gets no article even
// with the box ticked, because set_mode has hidden the box.
bool SourceForm::_article_wanted(DownloadMode row_mode) const {
    return row_mode != DownloadMode::collection && mode() != DownloadMode::collection &&
           _article_check->isChecked();
}

// Returns nothing when the person declines or a message has been shown; callers stop without a
// message of their own.
std::optional<SourceForm::FormArticle> SourceForm::_article_request() {
    ModelSettings model;
    try {
        model = load_model_settings();
    } catch (const clipwell::ClipwellError& error) {
        warn(this, "文章模型设置不可用", QString::fromStdString(error.what()), true);
        return std::nullopt;
    }
    if (model.api_key.empty()) {
        const QString text =
            "生成图文文章需要文章模型的 API Key，现在还没有填写。填写并保存后会继续开始；"
            "也可以取消“生成图文文章”，只下载视频和提取文字。";
        // The settings dialog opens only if the offer is accepted, and backing out of either one
        // ends the request.
        if (!offer(this, "缺少文章模型 API Key", text, "填写 API Key") || !edit_model_settings(this)) {
            return std::nullopt;
        }
        // The dialog reports only that it was completed, so the key is read from the stored
        // settings. It may still be empty, hence the second check.
        model = load_model_settings();
        if (model.api_key.empty()) return std::nullopt;
    }
    // Members not named here keep their defaults, and an empty category or tag field leaves them
    // so.
    WorkArticle article{.images = _images_spin->value()};
    const QString category = _category_edit->text().trimmed();
    if (!category.isEmpty()) article.category = category.toStdString();
    const QString tags = _tags_edit->text().trimmed();
    if (!tags.isEmpty()) {
        try {
            // The window's fields take Chinese commas too.
            article.tags = clipwell::download_service::article_tags(tags.toStdString());
        } catch (const clipwell::ClipwellError&) {
            warn(this, "标签无效", "标签至少要有一个非空的词，多个标签用逗号分隔。");
            _tags_edit->setFocus();
            return std::nullopt;
        }
    }
    return FormArticle{.article = std::move(article), .model = std::move(model)};
}

// True covers two cases: no article is wanted and `request` is unchanged, or the article has been
// attached. False means that the request must not start.
bool SourceForm::_add_article(DownloadRequest& request) {
    if (!_article_wanted(request.mode)) return true;
    const std::optional<FormArticle> form = _article_request();
    if (!form) return false;
    attach_article(request, form->article, form->model);
    return true;
}

void SourceForm::save(QSettings& settings) const {
    settings.setValue("output_dir", _directory_edit->text().trimmed());
    // No cookies is stored as an empty string, not left out. restore can then tell that choice
    // from a first start, where the key is absent and a browser is looked for.
    settings.setValue("cookie_source", _cookie_combo->currentData().toString());
    settings.setValue("article_enabled", _article_check->isChecked());
    settings.setValue("article_images", _images_spin->value());
    settings.setValue("article_category", _category_edit->text().trimmed());
    settings.setValue("article_tags", _tags_edit->text().trimmed());
}

void SourceForm::restore(QSettings& settings) {
    if (settings.contains("output_dir")) {
        _directory_edit->setText(settings.value("output_dir").toString());
    } else {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        _directory_edit->setText(QDir::toNativeSeparators(QDir(downloads).filePath(DEFAULT_DOWNLOAD_FOLDER)));
    }
    const QString cookie = settings.contains("cookie_source") ? settings.value("cookie_source").toString()
                                                              : first_run_cookie_source();
    // "edge" is found at index 2. An empty or unknown value gives -1 and so index 0, no cookies.
    const int index = cookie.isEmpty() ? -1 : _cookie_combo->findData(cookie);
    _cookie_combo->setCurrentIndex(index < 0 ? 0 : index);
    _article_check->setChecked(settings.value("article_enabled", false).toBool());
    // Without a stored value the present one stays. The range applies here too: a stored 50
    // becomes 20.
    _images_spin->setValue(settings.value("article_images", _images_spin->value()).toInt());
    _category_edit->setText(settings.value("article_category").toString());
    _tags_edit->setText(settings.value("article_tags").toString());
}

}  // namespace clipwell::desktop
