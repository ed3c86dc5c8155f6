#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "clipwell/articles/rgb_frame.h"
#include "clipwell/foundation/errors.h"

// Frames of a video at given moments, for screenshots. A frame "at" a moment is the one a backward seek to
// the key frame at or before it, followed by decoding forward, first presents at or after it.
namespace clipwell {

// Reads the frame at a moment; the contract of `_read_frame_at`, so callers can put another reader in its
// place.
using FrameReader = std::function<TimedFrame(const std::filesystem::path& path, double timestamp)>;

// What reading one moment gave: the frame, or the ClipwellError `_read_frame_at` would have raised.
struct FrameOutcome {
    std::optional<TimedFrame> frame;
    std::exception_ptr error;
};

// How much of the stream a decoding pass decodes.
enum class PictureDecoding {
    // Pictures that no other picture refers to are skipped while they lie before the moment being looked for:
    // they cannot be its answer and nothing else depends on them.
    only_needed,
    // Every picture, as a plain player would (slower, same answers).
    every,
};

// An open video file from which the frames of several nearby moments are read together. Each moment gets
// exactly the frame `_read_frame_at` gives it, but moments whose key frames the decoder has already reached
// share one decoding pass instead of each reopening, seeking and decoding the same pictures again; only
// pictures that answer a moment are converted to RGB.
class VideoFrames {
  public:
    explicit VideoFrames(const std::filesystem::path& path,
                         PictureDecoding decoding = PictureDecoding::only_needed);
    ~VideoFrames();
    VideoFrames(const VideoFrames&) = delete;
    VideoFrames& operator=(const VideoFrames&) = delete;

    // As `_video_duration`, from this open file.
    double duration();

    // One outcome per timestamp, in the order given. Cancellation is raised, not recorded.
    std::vector<FrameOutcome> read_at(const std::vector<double>& timestamps,
                                      const CancellationCheck& cancel_check = {});

    // Seeks made so far (for the benchmark and tests: the count of backward seeks is the cost that matters).
    int seeks() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace clipwell
