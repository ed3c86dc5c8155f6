#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "http_server.h"
#include "test_support.h"

// Small media files made with the ffmpeg CLI at test time (a test pattern and a tone, tiny resolution), and
// the ways a loopback server hands them out like a video site would.
namespace clipwell::testing {

// Runs a program from an argument vector (no shell) and throws std::runtime_error with its exit status when
// it fails. Standard output and error are discarded.
void run_program(const std::vector<std::string>& arguments);

// An MP4 with an H.264 video stream and an AAC audio stream.
std::filesystem::path make_test_mp4(const std::filesystem::path& target, double seconds = 3.0);

// A small H.264/AAC clip whose sound is the shared English speech sample (testdata/speech-en-11s.wav) played
// `plays` times in a row: the voice-activity model finds nothing in a plain tone, and speech recognition
// needs something to recognise.
std::filesystem::path make_speech_mp4(const std::filesystem::path& target, int plays = 1);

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

// A loopback stand-in for a video site: generated media in a private directory, served with Range support at
// /clip.mp4 and /dash/manifest.mpd (segments beside it). `wrap` may change how the files go out (throttling,
// faults); by default they are served as they are.
class MediaSite {
  public:
    explicit MediaSite(const std::function<HttpHandler(HttpHandler files)>& wrap = {});

    const std::filesystem::path& root() const { return directory_.path(); }
    const MediaFixtures& fixtures() const { return fixtures_; }
    HttpServer& server() { return server_; }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::string mp4_url() const { return url("/clip.mp4"); }
    std::string dash_url() const { return url("/dash/manifest.mpd"); }

  private:
    TempDir directory_;
    MediaFixtures fixtures_;
    HttpServer server_;
};

}  // namespace clipwell::testing
