#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/acquisition/source.h"
#include "clipwell/article_pipeline/article_observer.h"
#include "clipwell/articles/article.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"

// The article pipeline: one video becomes an illustrated Markdown article through five stages that each leave
// their result in the task work directory, so a later run can start at any stage and reuse what is there.
namespace clipwell {

inline constexpr std::array<std::string_view, 5> STAGES = {"download", "transcribe", "polish", "images",
                                                           "assemble"};

// The position of `stage` in STAGES; std::invalid_argument for any other name.
std::size_t stage_index(std::string_view stage);

// One field per option of the article command line. The batch copies the record for every row and replaces
// `url`.
struct ArticleOptions {
    std::optional<std::string> url;     // absent or empty: batch mode
    std::optional<std::string> config;  // absent: config.yaml and .env are looked for (article_files.h)
    std::optional<std::string> tasks;   // the batch workbook; absent: video_tasks.xlsx is looked for
    std::optional<std::string> category;
    std::optional<std::string> tags;
    std::optional<long long> images;
    bool transcribe_only = false;
    std::optional<std::string> proxy;
    std::optional<std::string> cookies_from_browser;
    std::optional<std::string> language;
    std::string start_stage = "download";
    std::optional<long long> regen;
};

// `cancel_check` is polled by every stage (downloads, speech recognition, chat requests, screenshots); the
// command line passes its Ctrl+C flag. A true answer unwinds with DownloadCancelled and leaves no child
// process and no temporary file behind. Empty means never.

// An online address (or share text) → the path of article.md, or of transcript.txt with --transcribe-only.
std::filesystem::path run_pipeline(const ArticleOptions& options, const Config& config,
                                   const CancellationCheck& cancel_check = {});

// A video file on the local disk → the same. --from, --regen, --proxy and --cookies-from-browser play no
// part.
std::filesystem::path run_local_pipeline(const std::filesystem::path& local_path,
                                         const ArticleOptions& options, const Config& config,
                                         const CancellationCheck& cancel_check = {});

// A task work directory whose transcript.txt and transcript.srt are made, as the desktop's single video and
// local file leave it.
struct TranscribedVideo {
    std::filesystem::path work_dir = {};
    std::filesystem::path output_root = {};
    VideoMetadata metadata = {};
    long long image_count = 0;
    std::optional<std::string> category = {};
    std::optional<std::vector<std::string>> tags = {};
    std::optional<std::filesystem::path> screenshot_source =
        {};  // absent: the media of the task work directory
    // Whether the directory takes the article's title. A caller that finds the directory again by its name
    // (rather than by its metadata record) keeps the name.
    bool retitle = true;
};

// The polish, images and assemble stages for a transcribed video → the path of article.md. A stored draft
// that this transcript and image count could have given is reused instead of asking the model again; images
// already taken are kept, as on the command line.
std::filesystem::path write_article(const TranscribedVideo& video, const Config& config,
                                    const ArticleObserver& observer,
                                    const CancellationCheck& cancel_check = {});

// One image of an assembled article taken again (--regen N), and article.md assembled anew.
struct ImageRetake {
    std::filesystem::path work_dir = {};
    long long number = 1;
    std::optional<std::string> category = {};
    std::optional<std::vector<std::string>> tags = {};
    std::optional<std::filesystem::path> screenshot_source =
        {};  // absent: the media of the task work directory
};
std::filesystem::path retake_article_image(const ImageRetake& retake, const Config& config,
                                           const ArticleObserver& observer,
                                           const CancellationCheck& cancel_check = {});

// The metadata record of a local video file: its local id, its absolute path as source id and address, and
// its name without extension as title.
VideoMetadata local_metadata(const std::filesystem::path& absolute_path);

}  // namespace clipwell
