#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Timed text: reading WebVTT/SRT, writing transcript.txt and transcript.srt, ranking downloaded subtitles.
namespace clipwell {

// A timed piece of speech, in seconds from the start of the media.
struct Segment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool operator==(const Segment&) const = default;
};

// A timing line of WebVTT or SRT; searched anywhere in a line, so cue settings after the end time are
// allowed.
inline constexpr const char* TIMESTAMP_PATTERN =
    R"((?P<start>\d{2}:\d{2}:\d{2}[.,]\d{3})\s+-->\s+(?P<end>\d{2}:\d{2}:\d{2}[.,]\d{3}))";

inline constexpr const char* TRANSCRIPT_TXT_NAME = "transcript.txt";
inline constexpr const char* TRANSCRIPT_SRT_NAME = "transcript.srt";

// Segments of a WebVTT or SRT text; adjacent cues with the same text are kept once.
std::vector<Segment> parse_vtt(std::string_view content);

// Writes transcript.txt and transcript.srt into `work_dir` (created when missing); returns the path of
// transcript.txt. Raises ClipwellError when no segment has text.
std::filesystem::path write_transcript(const std::vector<Segment>& segments,
                                       const std::filesystem::path& work_dir);

// The time axis read back from `work_dir`/transcript.srt. Raises ClipwellError when missing or empty.
std::vector<Segment> load_transcript_segments(const std::filesystem::path& work_dir);

}  // namespace clipwell
