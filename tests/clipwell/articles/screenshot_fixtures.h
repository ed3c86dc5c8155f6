#pragma once

#include <filesystem>

// Clips for screenshot tests, made by the ffmpeg tool on first use and cached with the other media fixtures.
namespace clipwell::testing {

// 12 s at 10 frames per second, 160×120, one kind of picture per whole second, so the winner of a selection
// is known in advance:
//   second  0 dark   1 grey   2 blurred   3 sharp   4 soft    5 blurred
//   second  6 dark   7 grey   8 soft      9 sharp  10 blurred 11 dark
// "dark" is near black (too dark), "grey" flat (too flat), "sharp" a moving test pattern, "soft" the same
// pattern at 80 % contrast (about 0.64 of its score), "blurred" the pattern heavily blurred.
std::filesystem::path graded_clip();

// 24 s of a moving test pattern at 10 frames per second with B-frames and a key frame only every 10 s, so
// that reading a moment decodes forward through many frames.
std::filesystem::path long_gop_clip();

// The same picture sequence as graded_clip() without a container duration (a raw H.264 stream).
std::filesystem::path raw_h264_clip();

}  // namespace clipwell::testing
