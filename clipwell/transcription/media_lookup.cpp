#include "clipwell/transcription/media_lookup.h"

#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"

namespace clipwell {

const MediaLookup& default_media_lookup() {
    static const MediaLookup lookup{
        [](const std::filesystem::path& work_dir) { return _audio_files(work_dir); },
        // Inspection only: a file that cannot be read is skipped here, never deleted.
        [](const std::filesystem::path& work_dir) -> std::optional<std::filesystem::path> {
            for (const auto& media : _inspect_media_candidates(_video_files(work_dir)).inspected) {
                if (is_complete_video(media.stream_types)) return media.path;
            }
            return std::nullopt;
        },
    };
    return lookup;
}

}  // namespace clipwell
