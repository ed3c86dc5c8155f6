#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "clipwell/articles/article_markdown.h"

namespace clipwell::desktop {

// A finished article.md as its reader will see it: the front matter's title, category and tags as a header,
// the body rendered by Qt's Markdown reader with the screenshots of the task directory, and the actions on
// it.
class ArticlePreview : public QWidget {
    Q_OBJECT

  public:
    explicit ArticlePreview(QWidget* parent = nullptr);

    // Reads the file anew, images included, so a screenshot taken again since the last call is the one shown.
    // A file that cannot be read, or is far too large for an article, is shown as a Chinese note in place of
    // the article. Only pictures that are regular files of modest size under `images_dir` (by default the
    // images folder beside article.md) are read and shown, links and ".." followed; any other picture the
    // body names is a note in its place.
    void show_article(const std::filesystem::path& article_md,
                      const std::optional<std::filesystem::path>& images_dir = std::nullopt);
    void clear();
    // While the window runs a task, nothing here may start another one.
    void set_busy(bool busy);

    QLabel* title_label;
    QLabel* meta_label;
    QTextBrowser* body_view;
    QLabel* status_label;
    QPushButton* open_article_button;
    QPushButton* copy_markdown_button;

    // The number of the screenshot (images/NN.png) drawn, or noted as missing, at a point of the body's
    // viewport; 0 elsewhere.
    int _image_number_at(const QPoint& viewport_point) const;
    // The body's context menu at that point: the standard text actions, and "重新截图" over a screenshot.
    // The caller owns it.
    QMenu* _context_menu(const QPoint& viewport_point);

    void _open_article();
    void _copy_markdown();

  signals:
    void regenerate_image_requested(int number);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A screenshot as read from disk: the file's bytes (decoded again whenever the view's width changes, so
    // that only the scaled copy stays in memory) and its size in pixels.
    struct Picture {
        QByteArray bytes;
        QSize size;
    };

    void _build_actions(QVBoxLayout* root);
    void show_error(const QString& text);
    void render_body(const QString& body, const std::vector<clipwell::ArticlePicture>& pictures,
                     const std::filesystem::path& task_dir, const std::filesystem::path& images_dir);
    // Scales every screenshot to the view's width, never above its own; `decoded` spares decoding again.
    void fit_pictures(const std::map<QString, QImage>& decoded = {});
    void update_actions();

    QString path_;
    QString markdown_;
    std::map<QString, Picture> pictures_;
    int fitted_width_ = -1;
    bool busy_ = false;
    QTimer refit_timer_;
};

}  // namespace clipwell::desktop
