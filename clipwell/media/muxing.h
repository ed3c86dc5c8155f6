#pragma once

#include <filesystem>
#include <functional>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"
#include "clipwell/media/ffmpeg.h"

namespace clipwell {

// The temporary file a mux writes beside `target`: "." + stem + ".muxing" + extension (".video.muxing.mp4").
std::filesystem::path _mux_temporary_path(const std::filesystem::path& target);

// Joins the first video stream of `video_path` and the first audio stream of `audio_path` into the MP4
// `target` by copying packets, nothing decoded. The result is written to the temporary file, checked to hold
// both streams and only then moved over `target` (which may be `video_path` itself). Reports {"status":
// "muxing"} and, on success, {"status": "finished"}. Throws ClipwellError; DownloadCancelled passes
// unchanged.
std::filesystem::path _mux_video_and_audio(const std::filesystem::path& video_path,
                                           const std::filesystem::path& audio_path,
                                           const std::filesystem::path& target,
                                           const DownloadProgress& progress_callback = {},
                                           const CancellationCheck& cancel_check = {});

// One input sequence of the merge: fills the packet with its next packet and answers true, or answers false
// at its end.
using PacketReader = std::function<bool(AVPacket& packet)>;
using PacketWriter = std::function<void(AVPacket& packet, bool is_video)>;

}  // namespace clipwell
