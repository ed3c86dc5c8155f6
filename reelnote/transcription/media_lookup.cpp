#include "reelnote/transcription/media_lookup.h"

#include <stdexcept>

namespace reelnote {

// Wired to the media subsystem's file families and stream inspection:
//   audio_files          = _audio_files(work_dir)
//   first_complete_video = the first path of _inspect_media_candidates(_video_files(work_dir)).inspected
//   whose
//                          stream types include both "video" and "audio"
const MediaLookup& default_media_lookup() {
    static const MediaLookup lookup{
        [](const std::filesystem::path&) -> std::vector<std::filesystem::path> {
            throw std::logic_error("media lookup is not wired to the media subsystem");
        },
        [](const std::filesystem::path&) -> std::optional<std::filesystem::path> {
            throw std::logic_error("media lookup is not wired to the media subsystem");
        },
    };
    return lookup;
}

}  // namespace reelnote
