#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/articles/article.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/transcription/transcript.h"

// The images stage: every image placeholder of an article stands at a point of the spoken text, which the
// transcript's time axis turns into a moment of the video; the sharpest frame near it becomes images/NN.png.
namespace clipwell {

inline constexpr const char* IMAGES_DIR_NAME = "images";

// "01.png" … "99.png", then "100.png": the number with at least two digits.
std::string image_file_name(std::size_t number);

// The moment (seconds) of each placeholder of the article body, in order. Raises ClipwellError
// "时间轴与文章正文不一致；请重新完成转写或 polish 阶段。" when the body's spoken characters are not those of
// the segments.
std::vector<double> image_timestamps(const Article& article, const std::vector<Segment>& segments);

// Fills images/NN.png in `work_dir` for every placeholder. Existing images are kept (their computed moments
// count as used) unless images/pictures.json shows that the program took them for another draft or at another
// moment: those are taken again at their names. Missing and stale ones are chosen by select_screenshot, saved
// and recorded. With `only_index` (1-based) only that image is chosen again, away from the computed moments
// of all the others; it must name a placeholder, else ClipwellError "要重新截图的图片编号超出范围：1-{count}"
// (also for an article without placeholders). Returns the image paths (only the regenerated one with
// `only_index`); an article without placeholders returns none and reads nothing. `cancel_check` is polled
// between images and while frames are decoded.
std::vector<std::filesystem::path> capture_screenshots(const Article& article,
                                                       const std::filesystem::path& work_dir,
                                                       const std::filesystem::path& video_path,
                                                       double crop_bottom,
                                                       std::optional<long long> only_index = std::nullopt,
                                                       const CancellationCheck& cancel_check = {});

// How one capture runs: which image (all when absent), the cancellation, and whom to tell before each image
// (its number and the number of placeholders; with `only_index` that image only).
struct ScreenshotRun {
    std::optional<long long> only_index = std::nullopt;
    CancellationCheck cancel_check = {};
    std::function<void(long long number, long long count)> before_image = {};
};
std::vector<std::filesystem::path> capture_screenshots(const Article& article,
                                                       const std::filesystem::path& work_dir,
                                                       const std::filesystem::path& video_path,
                                                       double crop_bottom, const ScreenshotRun& run);

}  // namespace clipwell
