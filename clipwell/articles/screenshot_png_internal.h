#pragma once

#include <filesystem>

#include "clipwell/articles/rgb_frame.h"

namespace clipwell {

// Saves `frame` as an 8-bit RGB PNG at `target`: encoded into `target` + ".tmp" in the same directory
// (created with its parents), then moved over `target`. The temporary file never outlives the call. Raises
// ClipwellError "截图文件为空：{file name}" when nothing was written, and "保存截图失败：{file
// name}：{error}" for any other failure; a ClipwellError from below passes unchanged.
void _save_png_atomic(const RgbFrame& frame, const std::filesystem::path& target);

}  // namespace clipwell
