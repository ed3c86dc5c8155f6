#pragma once

#include "clipwell/articles/frame_reader.h"

namespace clipwell {

// The container's duration in seconds. Raises ClipwellError "无法读取视频时长：{file name}" when the
// container does not know it, "无法读取视频时长：{file name}：{error}" for any other failure.
double _video_duration(const std::filesystem::path& path);

// One open, one seek, one decoding pass. Raises ClipwellError "媒体没有视频流：{file name}",
// "无法在 {timestamp:.1f} 秒读取视频帧。" when decoding ends first, or "视频抽帧失败：{file name}：{error}".
TimedFrame _read_frame_at(const std::filesystem::path& path, double timestamp,
                          const CancellationCheck& cancel_check = {});

}  // namespace clipwell
