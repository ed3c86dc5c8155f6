#include "apps/desktop/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/model_settings.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"

// The illustrated article: its option, the model's key, the preview, and one image taken again.
namespace clipwell::desktop {

using clipwell::download_service::ArticleRequest;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::download_service::ImageRetakeRequest;

namespace {

QLabel* plain_label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

QWidget* MainWindow::_build_article_options() {
    article_options = new QWidget;
    article_options->setObjectName("articleOptions");
    auto* row = new QHBoxLayout(article_options);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    article_check = new QCheckBox("生成图文文章(&A)");
    article_check->setToolTip("文字稿完成后，用文章模型整理成带配图的 Markdown 文章");
    images_spin = new ClearStepSpinBox;
    images_spin->setRange(0, MAX_ARTICLE_IMAGES);
    images_spin->setValue(static_cast<int>(clipwell::Config{}.default_images));
    images_spin->setSuffix(" 张");
    category_edit = new QLineEdit;
    category_edit->setPlaceholderText(QString::fromStdString(clipwell::Config{}.default_category));
    tags_edit = new QLineEdit;
    tags_edit->setPlaceholderText("用逗号分隔");
    model_settings_button = new QPushButton("文章模型设置(&K)…");
    model_settings_button->setToolTip("填写文章模型的 API Key、模型名称和工作空间");
    connect(model_settings_button, &QPushButton::clicked, this, [this] { edit_model_settings(this); });
    connect(article_check, &QCheckBox::toggled, this, &MainWindow::_update_article_options);
    row->addWidget(article_check);
    row->addWidget(plain_label("配图", images_spin));
    row->addWidget(images_spin);
    row->addWidget(plain_label("分类", category_edit));
    row->addWidget(category_edit, 1);
    row->addWidget(plain_label("标签", tags_edit));
    row->addWidget(tags_edit, 1);
    row->addWidget(model_settings_button);
    _update_article_options();
    return article_options;
}

QWidget* MainWindow::_build_result_tabs(QWidget* log_page) {
    result_tabs = new QTabWidget;
    result_tabs->setObjectName("resultTabs");
    result_tabs->addTab(log_page, "运行日志");
    article_preview = new ArticlePreview;
    result_tabs->addTab(article_preview, "文章预览");
    connect(article_preview, &ArticlePreview::regenerate_image_requested, this, &MainWindow::_retake_image);
    return result_tabs;
}

void MainWindow::_update_article_options() {
    const bool on = article_check->isChecked() && article_check->isEnabled();
    for (QWidget* widget : std::initializer_list<QWidget*>{images_spin, category_edit, tags_edit}) {
        widget->setEnabled(on);
    }
}

bool MainWindow::_article_wanted(DownloadMode mode) const {
    return mode != DownloadMode::collection && !collection_button->isChecked() && article_check->isChecked();
}

std::optional<MainWindow::FormArticle> MainWindow::_article_request() {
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
        if (!offer(this, "缺少文章模型 API Key", text, "填写 API Key") || !edit_model_settings(this)) {
            return std::nullopt;
        }
        model = load_model_settings();
        if (model.api_key.empty()) return std::nullopt;
    }
    WorkArticle article{.images = images_spin->value()};
    const QString category = category_edit->text().trimmed();
    if (!category.isEmpty()) article.category = category.toStdString();
    const QString tags = tags_edit->text().trimmed();
    if (!tags.isEmpty()) {
        try {
            // The window's fields take Chinese commas too.
            article.tags = clipwell::download_service::article_tags(tags.toStdString());
        } catch (const clipwell::ClipwellError&) {
            warn(this, "标签无效", "标签至少要有一个非空的词，多个标签用逗号分隔。");
            tags_edit->setFocus();
            return std::nullopt;
        }
    }
    return FormArticle{.article = std::move(article), .model = std::move(model)};
}

bool MainWindow::_add_article(DownloadRequest& request) {
    if (!_article_wanted(request.mode)) return true;
    const std::optional<FormArticle> form = _article_request();
    if (!form) return false;
    attach_article(request, form->article, form->model);
    return true;
}

void MainWindow::_show_article(const DownloadResult& result) {
    _last_article = result.article;
    const std::optional<TaskStart>& task = _tasks.last();
    if (const ArticleRequest* article = task ? article_of(task->request) : nullptr)
        _article_frames = article->screenshot_source;
    article_preview->show_article(*result.article);
    result_tabs->setCurrentWidget(article_preview);
}

void MainWindow::_retake_image(int number) {
    if (_tasks.busy() || !_last_article) return;
    ModelSettings model;
    try {
        model = load_model_settings();
    } catch (const clipwell::ClipwellError&) {
        // Taking an image asks nothing of the model; its settings only complete the configuration.
    }
    // No category or tags: the retake keeps those article.md has now, hand edits included.
    _start_task(
        {.request = ImageRetakeRequest{.work_dir = _last_article->parent_path(),
                                       .image = number,
                                       .article = ArticleRequest{.config = article_config(model),
                                                                 .screenshot_source = _article_frames}},
         .status = QString("重新截取第 %1 张配图").arg(number)});
}

void MainWindow::_save_article_settings() {
    _settings.setValue("article_enabled", article_check->isChecked());
    _settings.setValue("article_images", images_spin->value());
    _settings.setValue("article_category", category_edit->text().trimmed());
    _settings.setValue("article_tags", tags_edit->text().trimmed());
}

void MainWindow::_restore_article_settings() {
    article_check->setChecked(_settings.value("article_enabled", false).toBool());
    images_spin->setValue(_settings.value("article_images", images_spin->value()).toInt());
    category_edit->setText(_settings.value("article_category").toString());
    tags_edit->setText(_settings.value("article_tags").toString());
}

}  // namespace clipwell::desktop
