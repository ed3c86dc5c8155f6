#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/download_service/core_operations.h"
#include "clipwell/download_service/download_mode.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"

namespace clipwell::download_service {

using clipwell::LogCallback;
// (whole-number percentage 0..100, label)
using ProgressCallback = std::function<void(int percent, const std::string& label)>;

// The illustrated article after the transcript of a single video or a local file.
struct ArticleRequest {
    clipwell::Config config;  // the article model's settings over the desktop's transcription settings
    long long images = 0;
    std::optional<std::string> category = std::nullopt;
    std::optional<std::vector<std::string>> tags = std::nullopt;
    // Where the images come from when the task directory holds no video: the local file itself.
    std::optional<std::filesystem::path> screenshot_source = std::nullopt;
};

struct DownloadRequest {
    DownloadMode mode = DownloadMode::single;
    std::string source;  // an address, a short link or a whole pasted share text
    std::filesystem::path output_dir;
    std::optional<std::string> cookies_from_browser = std::nullopt;
    long long start = 1;
    std::optional<long long> limit = std::nullopt;  // absent: to the end of the collection
    int retries = 3;
    double delay = 1.0;  // seconds between collection videos
    bool transcribe = false;
    std::optional<ArticleRequest> article = std::nullopt;  // absent: no article

    // `source` read as a local file's path (the local mode).
    std::filesystem::path source_path() const;
};

// One image of a finished article taken again; article.md is assembled anew.
struct ImageRetakeRequest {
    std::filesystem::path work_dir;  // the article's task directory
    long long image = 1;             // the image's number, from 1
    ArticleRequest article;          // its configuration, category, tags and screenshot source
};

LogCallback default_log_callback();  // writes the line to standard output

struct DownloadCallbacks {
    LogCallback log = default_log_callback();
    ProgressCallback current_progress = [](int, const std::string&) {};
    ProgressCallback overall_progress = [](int, const std::string&) {};
    clipwell::CancellationCheck cancel_check = [] { return false; };
};

struct DownloadResult {
    std::filesystem::path output_dir;  // absolute: the task work directory, or the collection directory
    int completed = 0;
    int failed = 0;
    int skipped = 0;
    std::optional<std::filesystem::path> article = std::nullopt;  // article.md, when one was written
};

// Every transcription the desktop starts: large-v3-turbo on the CPU with int8 weights, nothing else read
// from a configuration file or the environment.
extern const clipwell::Config GUI_TRANSCRIPTION_CONFIG;

// Runs one request synchronously on the calling thread. Raises ClipwellError for an invalid request,
// DownloadCancelled when the cancellation check fired, BrowserCookieLocked when a browser held its cookie
// database, BrowserCookieUnreadable when its cookies could not be read otherwise, and any other error of the
// roads unchanged.
DownloadResult execute_download(const DownloadRequest& request,
                                const std::optional<DownloadCallbacks>& callbacks = std::nullopt,
                                const CoreOperations& operations = core_operations());

// Why `output_dir` cannot be the output root, found as a run would find it (its folders made, a probe file
// written) and then taken away again, so a window can say so before anything starts; absent when it can.
std::optional<std::string> output_root_problem(const std::filesystem::path& output_dir);

// Runs one retake synchronously on the calling thread. Raises ClipwellError with what failed, and says that
// the article and its other images are still there; DownloadCancelled passes unchanged.
DownloadResult execute_image_retake(const ImageRetakeRequest& request,
                                    const std::optional<DownloadCallbacks>& callbacks = std::nullopt);

}  // namespace clipwell::download_service
