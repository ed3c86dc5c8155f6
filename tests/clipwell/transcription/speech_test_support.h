/*
 * Builds a MediaLookup from plain directory listings and opens only video candidates with FFmpeg.
 * Both callbacks share one helper that lists a folder's matching files in name order. The audio
 * callback returns that list as it is, and the video callback returns the first file holding both
 * a video and an audio stream.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clipwell/media/ffmpeg.h"
#include "clipwell/transcription/media_lookup.h"

namespace clipwell::testing {

// A by-name listing and FFmpeg stream check standing in for the media subsystem's file families, so that
// these tests pick sources the way the product does.
inline clipwell::MediaLookup test_media_lookup() {
    namespace fs = std::filesystem;
    // A missing folder gives an empty list. The extension is compared in lower case but the prefix
    // as written, so "audio.MP3" matches and "Audio.mp3" does not.
    auto family = [](const fs::path& dir, const std::string& prefix) {
        static const std::set<std::string> extensions = {".m4a", ".mp3",  ".mp4",  ".webm", ".wav",
                                                         ".ogg", ".opus", ".flac", ".aac",  ".mkv",
                                                         ".mov", ".mka",  ".weba"};
        std::vector<fs::path> members;
        std::error_code error;
        if (!fs::is_directory(dir, error)) return members;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            if (entry.is_regular_file() && name.starts_with(prefix) && extensions.count(extension)) {
                members.push_back(entry.path());
            }
        }
        std::sort(members.begin(), members.end());
        return members;
    };
    clipwell::MediaLookup lookup;
    // The helper is captured by value because the callbacks outlive this function.
    lookup.audio_files = [family](const fs::path& dir) { return family(dir, "audio."); };
    lookup.first_complete_video = [family](const fs::path& dir) -> std::optional<fs::path> {
        for (const auto& path : family(dir, "video.")) {
            try {
                // A file that cannot be opened throws and is passed over, so a broken "video.mkv"
                // does not hide a good "video.mp4" that sorts after it.
                auto input = clipwell::ffmpeg::open_input(path.string());
                bool video = false, audio = false;
                for (unsigned i = 0; i < input->nb_streams; ++i) {
                    video |= input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
                    audio |= input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
                }
                if (video && audio) return path;
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    };
    return lookup;
}

}  // namespace clipwell::testing
