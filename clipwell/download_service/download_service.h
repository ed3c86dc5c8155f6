#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/download_service/core_operations.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"

namespace clipwell::download_service {

// "single" or "collection", or "local" for a video or audio file on this machine (its path in `source`),
// which is transcribed in a task directory of its own, or "image" to take one image of a finished article again
// (the task directory in `source`, the image's number in `article->retake_image`); any other text is refused by
// execute_download.
using DownloadMode = std::string;

using clipwell::LogCallback;
// (whole-number percentage 0..100, label)
using ProgressCallback = std::function<void(int percent, const std::string& label)>;

// The illustrated article after the transcript of a single video or a local file.
struct ArticleRequest {
    clipwell::Config config;  // the article model's settings over the desktop's transcription settings
    long long images = 0;
    std::optional<std::string> category = std::nullopt;
    std::optional<std::vector<std::string>> tags = std::nullopt;
    std::optional<long long> retake_image = std::nullopt;  // the "image" mode's image number
    // Where the images come from when the task directory holds no video: the local file itself.
    std::optional<std::filesystem::path> screenshot_source = std::nullopt;
};

struct DownloadRequest {
    DownloadMode mode;
    std::string source;  // an address, a short link or a whole pasted share text
    std::filesystem::path output_dir;
    std::optional<std::string> cookies_from_browser = std::nullopt;
    long long start = 1;
    std::optional<long long> limit = std::nullopt;  // absent: to the end of the collection
    int retries = 3;
    double delay = 1.0;  // seconds between collection videos
    bool transcribe = false;
    std::optional<ArticleRequest> article = std::nullopt;  // absent: no article

    // `source` read as a local file's path (the "local" mode).
    std::filesystem::path source_path() const;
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
// database, BrowserCookieUnreadable when its cookies could not be read otherwise, and any other error of the roads unchanged.
DownloadResult execute_download(const DownloadRequest& request,
                                const std::optional<DownloadCallbacks>& callbacks = std::nullopt,
                                const CoreOperations& operations = core_operations());

}  // namespace clipwell::download_service
