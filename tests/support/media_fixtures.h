#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "http_server.h"

// Small media files made with the ffmpeg CLI at test time (a test pattern and a tone, tiny resolution), and
// the ways a loopback server hands them out like a video site would.
namespace clipwell::testing {

// Runs a program from an argument vector (no shell) and throws std::runtime_error with its exit status when
// it fails. Standard output and error are discarded.
void run_program(const std::vector<std::string>& arguments);

// An MP4 with an H.264 video stream and an AAC audio stream.
std::filesystem::path make_test_mp4(const std::filesystem::path& target, double seconds = 3.0);

// A DASH presentation in `directory`: manifest.mpd with one video-only representation (H.264 in MP4) and one
// audio-only representation (AAC in M4A), as segment files beside it. Returns the manifest path.
std::filesystem::path make_test_dash(const std::filesystem::path& directory, double seconds = 3.0);

// Both of the above under `root`: root/clip.mp4 and root/dash/manifest.mpd.
struct MediaFixtures {
    std::filesystem::path mp4;
    std::filesystem::path dash_manifest;
};
MediaFixtures make_media_fixtures(const std::filesystem::path& root);

// Wraps a handler so that every body goes out `chunk_size` bytes at a time with `delay` in between.
HttpHandler throttled(HttpHandler handler, std::size_t chunk_size, std::chrono::milliseconds delay);

}  // namespace clipwell::testing
