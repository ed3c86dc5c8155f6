#pragma once

#include <functional>
#include <optional>
#include <string>

// The media-acquisition functions that collection listing relies on: normalising a pasted address and reading
// a video's metadata through the extractor. They live in reelnote's acquisition subsystem; this component
// reaches them only through the function objects below, so each can be pointed at the real implementation in
// one place (acquisition_bridge.cpp) and replaced in tests that inject faults.
namespace download_collection {

// The address in a pasted text, with known share forms rewritten.
using NormalizeVideoUrl = std::function<std::string(const std::string& text)>;

// The `source_id` of the metadata record of `address` as the extractor reads it (short links and share pages
// are followed there). Errors pass through unchanged.
using ReadVideoSourceId =
    std::function<std::string(const std::string& address, const std::optional<std::string>& proxy,
                              const std::optional<std::string>& cookies_from_browser)>;

// Fails with the missing-component error when the extractor cannot be run.
using EnsureExtractorAvailable = std::function<void()>;

struct AcquisitionBridge {
    NormalizeVideoUrl normalize_video_url;
    ReadVideoSourceId read_video_source_id;
    EnsureExtractorAvailable ensure_extractor_available;
};

// The process-wide bridge; tests may replace members and must restore them.
AcquisitionBridge& acquisition_bridge();

// The executable of the extractor: CLIPWELL_YTDLP when set, else "yt-dlp" found on PATH.
std::string extractor_program();

}  // namespace download_collection
