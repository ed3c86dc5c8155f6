#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Small media files made by the ffmpeg command-line tool from its generated test sources, for tests that need
// real containers and codecs. Each file is made once per distinct recipe and kept in a cache directory (the
// build tree's, or CLIPWELL_MEDIA_FIXTURE_DIR), so parallel test processes share it.
namespace clipwell::testing {

struct MediaRecipe {
    double seconds = 1.0;
    bool video = true;
    bool audio = true;
    bool subtitle = false;  // one SubRip track (only where the container takes it: Matroska)
    int sample_rate = 48000;
    int channels = 2;
    // Container by extension of the output: .mp4/.m4a/.mov use H.264 + AAC, .mkv/.mka H.264 + AAC,
    // .webm VP8 + Opus, .ts H.264 + AAC in MPEG-TS, .wav 16-bit PCM.
    std::string extension = ".mp4";
    // Output options added before the output name (e.g. {"-movflags", "+faststart"}).
    std::vector<std::string> extra_output_args;

    std::string key() const;
};

MediaRecipe video_only(double seconds = 1.0);
MediaRecipe audio_only(double seconds = 1.0, const std::string& extension = ".m4a");
MediaRecipe combined(double seconds = 1.0, const std::string& extension = ".mp4");

// The cached file named by `key`: made once by `make` (which writes the path it is given) and shared by every
// test process afterwards; make copies before changing it.
std::filesystem::path cached_fixture(const std::string& key, const std::string& extension,
                                     const std::function<void(const std::filesystem::path& temporary)>& make);

// The cached file for `recipe`; make copies before changing it.
std::filesystem::path media_fixture(const MediaRecipe& recipe);

// Copies the fixture for `recipe` to `destination` and returns `destination`.
std::filesystem::path copy_media(const MediaRecipe& recipe, const std::filesystem::path& destination);

// An MPEG-TS file whose audio stream is announced but carries no packets, so FFmpeg reports neither its
// sample rate nor its channel layout.
std::filesystem::path audio_without_parameters_fixture();

// Runs ffmpeg with `args` (after "-hide_banner -nostdin -loglevel error -y"), no shell; throws with its
// standard error when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

// Writes the first `size` bytes of `source` to `destination`.
void write_truncated_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::uintmax_t size);

std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace clipwell::testing
