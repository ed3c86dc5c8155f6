#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// How long work reports on itself: log lines and progress statuses.
namespace clipwell {

// One log line; where a callback is absent the line goes to standard output.
using LogCallback = std::function<void(const std::string& line)>;

// `log_callback`, or one that prints each line on standard output when it is empty.
LogCallback log_or_print(const LogCallback& log_callback);

// Where a download stands. The extractor reports "downloading" and "finished" (and, rarely, words of its own:
// `other`); the program adds muxing, extracting and its own finished.
enum class ProgressStage { downloading, finished, muxing, extracting, other };

// Which of a video's downloads a status is about; `unknown` where nobody said.
enum class MediaKind { unknown, video, audio };

// One progress status. The byte counts, speed (bytes per second) and remaining seconds are those the
// extractor reported as numbers, absent otherwise.
struct ProgressStatus {
    ProgressStage stage = ProgressStage::downloading;
    std::optional<double> downloaded_bytes = std::nullopt;
    std::optional<double> total_bytes = std::nullopt;
    std::optional<double> total_bytes_estimate = std::nullopt;
    std::optional<double> speed = std::nullopt;
    std::optional<double> eta = std::nullopt;
    MediaKind media_kind = MediaKind::unknown;

    // The size to measure against: the exact total unless it is zero or absent, else the estimate.
    std::optional<double> expected_total() const;

    bool operator==(const ProgressStatus&) const = default;
};

using DownloadProgress = std::function<void(const ProgressStatus&)>;

// How many code points of a failure's text a record of finished work keeps (a collection manifest entry, a
// workbook cell): enough to tell one failure from another, never a child process's whole output.
inline constexpr std::size_t FAILURE_TEXT_MAX_CHARS = 500;

}  // namespace clipwell
