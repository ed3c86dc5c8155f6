/*
 * Decides whether a work directory's existing transcript can be reused, by comparing modification
 * times with the files it would be made from. Absence is the answer whenever a file or its time
 * cannot be read, or no source is found.
 */
#include "clipwell/transcription/current_transcript.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/transcription/transcript.h"
#include "clipwell/transcription/transcript_internal.h"

namespace clipwell {

namespace fs = std::filesystem;

std::optional<fs::path> current_transcript(const fs::path& work_dir) {
    const fs::path txt = work_dir / TRANSCRIPT_TXT_NAME;
    const fs::path srt = work_dir / TRANSCRIPT_SRT_NAME;
    std::error_code error;
    if (!fs::is_regular_file(txt, error) || !fs::is_regular_file(srt, error)) return std::nullopt;

    // Only the family the transcript is made from counts: a subtitle makes audio and video times irrelevant.
    std::vector<fs::path> sources = _subtitle_files(work_dir);
    if (sources.empty()) sources = _audio_files(work_dir);
    if (sources.empty()) sources = _video_files(work_dir);
    if (sources.empty()) return std::nullopt;

    const auto txt_time = fs::last_write_time(txt, error);
    if (error) return std::nullopt;
    const auto srt_time = fs::last_write_time(srt, error);
    if (error) return std::nullopt;
    // The older of the pair counts, so both must be up to date: with txt at 10:05, srt at 10:02
    // and a source at 10:03, the transcript is stale.
    const auto transcript_time = std::min(txt_time, srt_time);
    for (const fs::path& source : sources) {
        const auto source_time = fs::last_write_time(source, error);
        // Equal times still count as current.
        if (error || source_time > transcript_time) return std::nullopt;
    }
    return txt;
}

}  // namespace clipwell
