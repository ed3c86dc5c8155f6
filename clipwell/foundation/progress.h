#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// How long work reports on itself: log lines and progress statuses.
namespace clipwell {

// One log line; where a callback is absent the line goes to standard output.
using LogCallback = std::function<void(const std::string& line)>;

// `log_callback`, or one that prints each line on standard output when it is empty.
LogCallback log_or_print(const LogCallback& log_callback);

// One progress status. The extractor's statuses carry its own keys ("status", "downloaded_bytes",
// "total_bytes", "total_bytes_estimate", ...); the program adds "muxing", "extracting" and "finished"
// statuses and the "media_kind" key. Numbers or absent (a missing key) for the byte counts.
using ProgressStatus = nlohmann::ordered_json;
using DownloadProgress = std::function<void(const ProgressStatus&)>;

ProgressStatus make_progress_status(const std::string& status);

// How many code points of a failure's text a record of finished work keeps (a collection manifest entry, a
// workbook cell): enough to tell one failure from another, never a child process's whole output.
inline constexpr std::size_t FAILURE_TEXT_MAX_CHARS = 500;

}  // namespace clipwell
