#pragma once

#include "clipwell/media/muxing.h"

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
