/*
 * Turns a work directory or a local media file into written transcript files. The input is chosen
 * in a fixed order: an explicit media path, then a subtitle, then audio, then a video with sound.
 * A subtitle is parsed and written directly, while the other inputs go through recognition with a
 * model taken from a cache shared by the whole process. Progress and log calls from recognition
 * come back through wrappers that add log lines and check for cancellation. When a "cuda" run
 * fails for want of its runtime library, recognition is repeated once on the CPU.
 */
#include "clipwell/transcription/transcribe.h"
#include "clipwell/transcription/transcribe_internal.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/transcription/transcript_internal.h"

namespace fs = std::filesystem;

namespace clipwell {

using detail::_missing_cuda_runtime;

namespace {

// Which model recognises: its name, the device and the compute type.
struct WhisperModelChoice {
    std::string model_name;
    std::string device;
    std::string compute_type;
};

// Checks the encoding here so that the error can name the file; parse_vtt rejects the same bytes,
// but knows no path.
std::string read_subtitle(const fs::path& path) {
    std::string content = read_text_file(path);
    if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
    if (!is_valid_utf8(content))
        throw std::invalid_argument("subtitle file is not valid UTF-8: " + path_to_utf8(path));
    return content;
}

// Call this only inside a catch block: elsewhere std::current_exception() is null and there is no
// error to describe.
std::string current_error_text() {
    return error_message(std::current_exception());
}

// Recognises `audio_path` with the cached (or newly constructed) `model` of `engine`; segments with text, in
// the order the engine produced them. Of `options` the language and the callbacks are used. Progress: tenths
// of the duration as segment ends pass them, then 100.
std::vector<Segment> _run_whisper(const SpeechEngine& engine, const WhisperModelChoice& choice,
                                  const fs::path& audio_path, const TranscribeOptions& options) {
    const CancellationCheck& cancel_check = options.cancel_check;
    const TranscriptionProgress& progress_callback = options.progress_callback;
    _raise_if_cancelled(cancel_check);
    auto& cache = _whisper_model_cache();
    // Device and compute type belong to the key, so the CPU fallback loads its own model instead
    // of getting the cached "cuda" one.
    const WhisperModelKey key{engine.model_type(), choice.model_name, choice.device, choice.compute_type};
    auto entry = cache.find(key);
    if (entry == cache.end()) {
        // If loading throws, nothing has been added to the cache, and the next call tries to load
        // again.
        auto loaded = engine.load_model(choice.model_name, choice.device, choice.compute_type,
                                        log_or_print(options.log_callback), cancel_check,
                                        options.model_download_progress);
        entry = cache.emplace(key, std::move(loaded)).first;
    }
    const std::shared_ptr<SpeechModel> model = entry->second;

    SpeechOptions speech;
    speech.beam_size = 5;
    speech.vad_filter = true;
    speech.language = options.language;
    speech.cancel_check = cancel_check;

    std::vector<Segment> segments;
    double duration = 0.0;
    // The next tenth to report. With a duration of 60 s, a first segment ending at 25 s reaches
    // 41%, so the loop below reports 10, 20, 30 and 40 and leaves 50 here.
    int next_percent = 10;
    model->transcribe(
        audio_path, speech, [&](double seconds) { duration = seconds > 0.0 ? seconds : 0.0; },
        [&](const SpeechSegment& piece) {
            _raise_if_cancelled(cancel_check);
            std::string text = strip(piece.text);
            if (!text.empty()) segments.push_back({piece.start, piece.end, std::move(text)});
            if (progress_callback && duration > 0.0) {
                const double reached = piece.end / duration * 100.0;
                // The cap keeps 100 for the call after recognition has returned, even when a
                // segment ends past the stated duration.
                const int current = reached >= 99.0 ? 99 : static_cast<int>(reached);
                while (next_percent <= current) {
                    progress_callback(next_percent);
                    next_percent += 10;
                }
            }
        });
    // Sent even when the duration is unknown (0); the tenths are skipped in that case, so this is
    // the one report.
    if (progress_callback) progress_callback(100);
    return segments;
}

}  // namespace

std::map<WhisperModelKey, std::shared_ptr<SpeechModel>>& _whisper_model_cache() {
    static std::map<WhisperModelKey, std::shared_ptr<SpeechModel>> cache;
    return cache;
}

bool detail::_missing_cuda_runtime(const std::string& error_text) {
    // Lower-casing lets library spellings such as "cuBLAS" match the lower-case needles.
    const std::string lower = to_lower(error_text);
    return lower.find("cublas") != std::string::npos || lower.find("cudnn") != std::string::npos ||
           lower.find("cuda runtime") != std::string::npos;
}

bool detail::_missing_cuda_runtime(const std::exception& error) {
    return _missing_cuda_runtime(std::string(error.what()));
}

fs::path transcribe_source(const fs::path& work_dir, const Config& config, const TranscribeOptions& options) {
    const CancellationCheck& cancel_check = options.cancel_check;
    const TranscriptionProgress& progress_callback = options.progress_callback;
    const std::optional<fs::path>& media_path = options.media_path;
    _raise_if_cancelled(cancel_check);
    const LogCallback log = log_or_print(options.log_callback);
    const SpeechEngine& engine = options.seams.engine ? *options.seams.engine : whisper_cpp_engine();
    const MediaLookup& media = options.seams.media ? *options.seams.media : default_media_lookup();

    fs::path source;
    if (media_path) {
        // weakly_canonical accepts a path that does not exist, so a missing file reaches the check
        // below and gets the message meant for users.
        const fs::path audio_path = fs::weakly_canonical(fs::absolute(expand_user(*media_path)));
        if (!fs::is_regular_file(audio_path))
            throw ClipwellError("本地视频文件不存在：" + path_to_utf8(audio_path));
        source = audio_path;
    } else {
        const auto subtitles = _subtitle_files(work_dir);
        if (!subtitles.empty()) {
            // This branch returns before ensure_available, so a directory with a subtitle needs no
            // working speech engine. The list is ranked, which makes its front the preferred
            // language.
            const auto segments = parse_vtt(read_subtitle(subtitles.front()));
            if (progress_callback) progress_callback(100);
            return write_transcript(segments, work_dir);
        }
        const auto audio_files = media.audio_files(work_dir);
        if (!audio_files.empty()) {
            source = audio_files.front();
        } else if (const auto video = media.first_complete_video(work_dir)) {
            source = *video;
        } else {
            throw ClipwellError("找不到可转写的音频或字幕，也没有含音频视频，请先运行 download 阶段。");
        }
    }

    engine.ensure_available();
    log("[transcribe] 使用 " + path_to_utf8(source.filename()) + "，设备 " + config.whisper_device + " " +
        config.whisper_compute_type);
    // Cancellation is checked before logging, so a cancelled run reports no further progress. The
    // exception leaves through the model's callback and ends the recognition.
    const TranscriptionProgress report = [&](int percent) {
        _raise_if_cancelled(cancel_check);
        log("[transcribe] 进度 " + std::to_string(percent) + "%");
        if (progress_callback) progress_callback(percent);
    };
    report(0);

    // What the recognition reports goes through `report` and `log`, which add the log lines.
    TranscribeOptions run = options;
    run.progress_callback = report;
    run.log_callback = log;
    std::vector<Segment> segments;
    try {
        segments = _run_whisper(
            engine, {config.whisper_model, config.whisper_device, config.whisper_compute_type}, source, run);
    } catch (const ClipwellError&) {
        // Passed on as it is: wrapping would bury its message in a second one, and it must not set
        // off the CPU retry.
        throw;
    } catch (...) {
        const std::string error = current_error_text();
        if (config.whisper_device != "cuda" || !_missing_cuda_runtime(error)) {
            throw ClipwellError(engine.display_name() + " 转写失败：" + error, std::current_exception());
        }
        log("警告：CUDA 运行库不可用（" + error +
            "），自动改用 CPU int8；如需 GPU，请安装 CUDA 12 cuBLAS，或将 whisper_device 改为 cpu。");
        log("[transcribe] 切换为 CPU int8");
        // Progress starts again from 0 because the second run recognises the whole source anew.
        // Segments of the failed run are gone with it, since `segments` is assigned only when
        // _run_whisper returns.
        report(0);
        try {
            segments = _run_whisper(engine, {config.whisper_model, "cpu", "int8"}, source, run);
        } catch (const ClipwellError&) {
            throw;
        } catch (...) {
            throw ClipwellError("GPU 转写失败后，CPU 回退也失败：" + current_error_text(),
                                std::current_exception());
        }
    }
    return write_transcript(segments, work_dir);
}

}  // namespace clipwell
