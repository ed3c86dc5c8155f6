/*
 * Finds media files in a work directory by name, then judges each by the stream types FFmpeg
 * reports. The directory listing yields sorted candidates; each goes through open_media, which
 * checks the library version, opens the file and turns FFmpeg errors into ClipwellError, and the
 * resulting set of type names is put to the is_* tests. Lookups that tolerate broken files catch
 * ClipwellError per file, so they check the library beforehand to keep its failure from passing
 * for a bad file. Only _complete_video_files deletes anything.
 */
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/media/ffmpeg.h"
#include "clipwell/media/temporary_file_internal.h"

namespace clipwell {

namespace fs = std::filesystem;

const char* const MEDIA_LIBRARY_MISSING_MESSAGE =
    "缺少可用的媒体库 FFmpeg（libavformat、libavcodec、libavutil、libswresample），请先安装 FFmpeg 5.1 "
    "后再检查音视频流。";

bool is_playable_video(const StreamTypes& types) {
    return types.count("video") > 0;
}
bool is_complete_video(const StreamTypes& types) {
    return types.count("video") > 0 && types.count("audio") > 0;
}
bool is_video_only_stream(const StreamTypes& types) {
    return types.count("video") > 0 && types.count("audio") == 0;
}
bool is_standalone_audio(const StreamTypes& types) {
    return types.count("audio") > 0 && types.count("video") == 0;
}

namespace {

// File names compare as the platform compares them: without regard to letter case on Windows only.
std::string name_key(const fs::path& name) {
#ifdef _WIN32
    return to_lower(path_to_utf8(name));
#else
    return path_to_utf8(name);
#endif
}

// extension() yields just the last suffix with its dot: "video.f1.mp4" gives ".mp4" and passes,
// "video.mp4.part" gives ".part" and is refused. A name without a suffix gives an empty string,
// which is not in the list.
bool is_media_extension(const fs::path& name) {
    const std::string extension = to_lower(path_to_utf8(name.extension()));
    return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), extension) != MEDIA_EXTENSIONS.end();
}

// Absolute with every link resolved; parts that do not exist are kept as written.
fs::path resolved(const fs::path& path) {
    // Both calls are the throwing overloads, so a file system failure here surfaces as
    // std::filesystem::filesystem_error.
    return fs::weakly_canonical(fs::absolute(path));
}

// Whether the container's header named the kind of every stream (MP4, Matroska and WebM do; headerless
// formats such as MPEG-TS learn them from packets).
bool header_names_every_stream(const AVFormatContext& input) {
    // An empty stream list must answer false here, because the loop below would accept it without
    // testing anything. AVFMTCTX_NOHEADER means that streams may still appear while packets are
    // read.
    if (input.nb_streams == 0 || (input.ctx_flags & AVFMTCTX_NOHEADER) != 0) return false;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) return false;
    }
    return true;
}

// `header_suffices`: the caller needs only the kinds of the streams. Reading packets for the rest costs a
// rerun over a long collection milliseconds per file, most of its time.
ffmpeg::InputContext open_media(const fs::path& path, bool header_suffices = false) {
    // Comes first because the code after it reads FFmpeg structures through the layout of the
    // built headers, which another major version may change.
    _ensure_media_library();
    try {
        ffmpeg::InputContext input = ffmpeg::open_input_header(path_to_utf8(path));
        // _media_shortfall leaves `header_suffices` false, so the stream info is read before it
        // looks at the duration.
        if (!header_suffices || !header_names_every_stream(*input)) ffmpeg::read_stream_info(*input);
        return input;
    } catch (const ffmpeg::Error& error) {
        throw ClipwellError("无法检查媒体文件 " + path_to_utf8(resolved(path)) + " 的音视频流：" +
                                ffmpeg::error_text(error.code()),
                            std::current_exception());
    }
}

// The regular files (links followed) directly in `work_dir` whose names begin with `prefix` and whose last
// extension, lower-cased, is a media extension; ascending by name. A missing directory gives an empty list.
std::vector<fs::path> _media_family(const fs::path& work_dir, std::string_view prefix) {
    std::vector<fs::path> members;
    std::error_code error;
    // The error_code overload answers false both for a missing directory and for one that cannot
    // be queried, so either gives an empty list. The iterator below has no such overload and
    // throws.
    if (!fs::is_directory(work_dir, error)) return members;
    // The prefix goes through the same key as the names, so on Windows "Video.MP4" still matches
    // "video.".
    const std::string prefix_key = name_key(path_from_utf8(prefix));
    for (const fs::directory_entry& entry : fs::directory_iterator(work_dir)) {
        const fs::path name = entry.path().filename();
        if (!name_key(name).starts_with(prefix_key) || !is_media_extension(name)) continue;
        std::error_code status_error;
        // A dangling link or a failed status query answers false, so the entry is skipped instead
        // of ending the listing.
        if (!entry.is_regular_file(status_error)) continue;
        members.push_back(work_dir / name);
    }
    // Directory iteration has no defined order. Sorting makes "the first member" repeatable for
    // the lookups: "audio.m4a" comes before "audio.webm".
    std::sort(members.begin(), members.end(), [](const fs::path& left, const fs::path& right) {
        return name_key(left.filename()) < name_key(right.filename());
    });
    return members;
}

}  // namespace

std::vector<fs::path> _video_files(const fs::path& work_dir) {
    return _media_family(work_dir, VIDEO_FILE_PREFIX);
}
std::vector<fs::path> _audio_files(const fs::path& work_dir) {
    return _media_family(work_dir, AUDIO_FILE_PREFIX);
}
// The dot in each prefix keeps the families apart: "video-source.mp4" does not begin with
// "video.", so _video_files does not list it.
std::vector<fs::path> _video_source_files(const fs::path& work_dir) {
    return _media_family(work_dir, VIDEO_SOURCE_FILE_PREFIX);
}

void _ensure_media_library(const std::vector<MediaLibraryVersion>& versions) {
    for (const MediaLibraryVersion& version : versions) {
        // FFmpeg packs a version as major << 16 | minor << 8 | micro: 60.3.100 is 3933028, and its
        // major part is 60. Older and newer majors are refused alike; minor differences pass.
        if (AV_VERSION_MAJOR(version.runtime_version) != version.built_major) {
            throw ClipwellError(MEDIA_LIBRARY_MISSING_MESSAGE);
        }
    }
}

void _ensure_media_library() {
    // The versions are collected once, on the first call; the comparison itself runs on every
    // call.
    static const std::vector<MediaLibraryVersion> linked = {
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_MAJOR},
        {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_MAJOR},
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_MAJOR},
        {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR},
    };
    _ensure_media_library(linked);
}

StreamTypes _media_stream_types(const fs::path& path) {
    const ffmpeg::InputContext input = open_media(path, true);
    StreamTypes types;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        // The name is null for an unknown type, so such a stream adds nothing. Being a set, the
        // result shows two audio tracks as one "audio"; a file without any named stream gives an
        // empty set, which fails all four is_* tests.
        if (const char* name = av_get_media_type_string(input->streams[i]->codecpar->codec_type))
            types.insert(name);
    }
    return types;
}

std::optional<std::string> _media_shortfall(const fs::path& path, std::optional<double> expected_seconds) {
    const ffmpeg::InputContext input = open_media(path);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // A failed size query is reported as a shortfall, not thrown, so the caller receives it as the
    // reason text.
    if (error) return "无法读取文件大小";
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = input->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        for (int entry = 0; entry < count; ++entry) {
            const AVIndexEntry* sample = avformat_index_get_entry(stream, entry);
            // An entry without a known file position cannot be compared with the size.
            if (sample == nullptr || sample->pos < 0) continue;
            const auto end = static_cast<std::uintmax_t>(sample->pos) + sample->size;
            // In a file of 1000 bytes, a sample of 200 bytes at position 900 ends at 1100 and is
            // reported; one ending exactly at 1000 is whole.
            if (end > size) {
                return "文件只有 " + std::to_string(size) + " 字节，其中的数据却延续到第 " +
                       std::to_string(end) + " 字节";
            }
        }
    }
    // Skipped when the caller has no expected duration or FFmpeg reports none; the file then
    // counts as whole.
    if (expected_seconds && input->duration != AV_NOPTS_VALUE) {
        const double seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
        // With 60 seconds expected, a duration of 57500000 is 57.5 s, and 59.5 < 60 reports it.
        // Exactly 58 s still passes. The rounding below affects only the message.
        if (seconds + MEDIA_DURATION_TOLERANCE_SECONDS < *expected_seconds) {
            return "时长只有 " + format_float(std::round(seconds * 10) / 10) + " 秒，视频信息中为 " +
                   format_float(*expected_seconds) + " 秒";
        }
    }
    return std::nullopt;
}

MediaInspection _inspect_media_candidates(const std::vector<fs::path>& candidates) {
    MediaInspection result;
    // A library that cannot be used says nothing about the files, so none may be counted as unreadable for
    // it.
    if (!candidates.empty()) _ensure_media_library();
    for (const fs::path& candidate : candidates) {
        // The try sits inside the loop so that one broken file does not stop the rest. Exceptions
        // other than ClipwellError still leave the function.
        try {
            result.inspected.push_back({candidate, _media_stream_types(candidate)});
        } catch (const ClipwellError&) {
            result.unreadable.push_back(candidate);
        }
    }
    return result;
}

AudioMediaInspection _inspect_audio_media(const fs::path& work_dir) {
    MediaInspection inspection = _inspect_media_candidates(_audio_files(work_dir));
    AudioMediaInspection result;
    // Moved in before the loop appends to the same list, which puts the unreadable files ahead of
    // the readable misfits.
    result.invalid = std::move(inspection.unreadable);
    for (InspectedMedia& media : inspection.inspected) {
        (is_standalone_audio(media.stream_types) ? result.valid : result.invalid)
            .push_back(std::move(media.path));
    }
    return result;
}

fs::path find_audio_media(const fs::path& work_dir) {
    // The whole family is opened even when its first member is valid; the choice then falls on the
    // lowest name.
    const AudioMediaInspection inspection = _inspect_audio_media(work_dir);
    if (inspection.valid.empty()) throw ClipwellError("未找到有效的独立音频文件。");
    return inspection.valid.front();
}

fs::path find_screenshot_media(const fs::path& work_dir, const std::optional<fs::path>& media_path) {
    // An explicit path is final: if it is missing, unreadable or without video, the call throws
    // and never falls back to the work directory.
    if (media_path) {
        const fs::path path = resolved(expand_user(*media_path));
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            throw ClipwellError("本地媒体文件不存在：" + path_to_utf8(path));
        if (!is_playable_video(_media_stream_types(path))) {
            throw ClipwellError("本地媒体文件 " + path_to_utf8(path) + " 不包含视频流。");
        }
        return path;
    }
    std::vector<fs::path> candidates = _video_files(work_dir);
    const std::vector<fs::path> audio = _audio_files(work_dir);
    // Appended without sorting again, so every video family member is tried before any audio one.
    candidates.insert(candidates.end(), audio.begin(), audio.end());
    // Without this check the catch below would swallow a library mismatch once per file, and the
    // call would end by claiming that no video exists.
    if (!candidates.empty()) _ensure_media_library();
    for (const fs::path& candidate : candidates) {
        try {
            if (is_playable_video(_media_stream_types(candidate))) return candidate;
        } catch (const ClipwellError&) {
            // Only the download stage deletes media; here a broken file is just not the answer.
        }
    }
    throw ClipwellError("未找到包含视频流的媒体文件，请从 download 阶段重新运行。");
}

std::vector<fs::path> _complete_video_files(const fs::path& work_dir) {
    // The inspection throws on an unusable library before it lists anything as unreadable, so a
    // version mismatch cannot cause the deletions on the next line. Readable files that lack a
    // stream type stay on disk and are merely left out.
    const MediaInspection inspection = _inspect_media_candidates(_video_files(work_dir));
    for (const fs::path& path : inspection.unreadable) _remove_if_present(path);
    std::vector<fs::path> complete;
    for (const InspectedMedia& media : inspection.inspected) {
        if (is_complete_video(media.stream_types)) complete.push_back(media.path);
    }
    return complete;
}

}  // namespace clipwell
