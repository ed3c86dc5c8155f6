#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "clipwell/article_pipeline/pipeline.h"
#include "clipwell/download_service/download_service.h"

// The article stages as the window runs them after a transcript: their reports become the window's log lines
// and progress label, their failures the window's words.
namespace clipwell::download_service {

// Where the article stages are, as the window's progress label says it: "整理文章结构（第 2/5 次尝试）",
// "截取配图 2/3", "写入 article.md".
std::string article_step_label(const clipwell::ArticleStepProgress& progress);

// The tags a person typed: separated by commas (the Chinese "，" and "、" too), trimmed, without empty pieces
// and repeats. ClipwellError when none is left.
std::vector<std::string> article_tags(const std::string& text);

// Polish, images and assemble for `video` → the path of article.md. A failure keeps what earlier stages wrote
// and says so.
std::filesystem::path write_video_article(const ArticleRequest& request,
                                          const clipwell::TranscribedVideo& video,
                                          const DownloadCallbacks& callbacks);

// One image of the article in `request.work_dir` taken again, article.md assembled anew.
DownloadResult retake_article_image(const ImageRetakeRequest& request, const DownloadCallbacks& callbacks);

}  // namespace clipwell::download_service
