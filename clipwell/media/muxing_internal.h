#pragma once

#include <filesystem>
#include <functional>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"
#include "clipwell/media/ffmpeg.h"

namespace clipwell {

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

// The packet order of a mux, for tests that check it without media files.
namespace clipwell::detail {

// Writes the packets of two sequences in the order of their decode times (timestamp × time base, compared as
// exact fractions), the video packet first on equal times; each sequence keeps its own order. The
// cancellation check runs for every packet read; packets without a decode timestamp are dropped. Holds one
// pending packet per sequence.
void _merge_by_decode_time(const PacketReader& read_video, AVRational video_time_base,
                           const PacketReader& read_audio, AVRational audio_time_base,
                           const PacketWriter& write, const CancellationCheck& cancel_check);

}  // namespace clipwell::detail
