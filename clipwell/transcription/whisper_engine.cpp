#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/processes.h"
#include "clipwell/transcription/audio_decoder.h"
#include "clipwell/transcription/speech_engine.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

struct ContextDeleter {
    void operator()(whisper_context* context) const { whisper_free(context); }
};
struct VadContextDeleter {
    void operator()(whisper_vad_context* context) const { whisper_vad_free(context); }
};
using WhisperContext = std::unique_ptr<whisper_context, ContextDeleter>;
using VadContext = std::unique_ptr<whisper_vad_context, VadContextDeleter>;

// whisper.cpp reports why a call failed only through its log; the last error lines of this thread are kept so
// that the exception can say it. Everything else is silent unless CLIPWELL_WHISPER_VERBOSE is set.
thread_local std::deque<std::string> recent_errors;
bool verbose_engine_log = false;

void engine_log(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    if (verbose_engine_log) std::fputs(text, stderr);
    if (level != GGML_LOG_LEVEL_ERROR) return;
    std::string line = text;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) return;
    recent_errors.push_back(std::move(line));
    if (recent_errors.size() > 4) recent_errors.pop_front();
}

// ggml's compute backends are plug-ins beside its libraries, the CPU one built once per processor generation;
// ggml keeps the best this processor runs. They are looked for where libggml itself was loaded from (the
// private library folder of an installed tree, the set-up's prefix for a build tree), never in the current
// directory.
void load_compute_backends() {
    const auto library =
        platform::module_containing(reinterpret_cast<const void*>(&ggml_backend_load_all_from_path));
    if (library) {
        ggml_backend_load_all_from_path(path_to_utf8(library->parent_path()).c_str());
    } else {
        ggml_backend_load_all();
    }
}

// The engine's log goes through ours and its backends are loaded, once per process, before its first use.
void prepare_engine() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        const std::string verbose = platform::environment_variable("CLIPWELL_WHISPER_VERBOSE").value_or("");
        verbose_engine_log = !verbose.empty() && verbose != "0";
        whisper_log_set(engine_log, nullptr);
        load_compute_backends();
    });
}

std::string take_engine_errors() {
    std::string joined;
    for (const auto& line : recent_errors) joined += (joined.empty() ? "" : "; ") + line;
    recent_errors.clear();
    return joined.empty() ? "没有更多信息" : joined;
}

bool has_gpu_device() {
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
    }
    return false;
}

// Threads for recognition: the machine's cores up to 8 (more rarely helps), or CLIPWELL_WHISPER_THREADS.
int recognition_threads() {
    if (const auto value = platform::environment_variable("CLIPWELL_WHISPER_THREADS");
        value && !value->empty()) {
        const int threads = std::atoi(value->c_str());
        if (threads > 0) return threads;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores == 0 ? 4u : cores, 1u, 8u));
}

bool writes_chinese(int language_id) {
    static const int zh = whisper_lang_id("zh");
    static const int yue = whisper_lang_id("yue");
    return language_id >= 0 && (language_id == zh || language_id == yue);
}

struct VadSegmentsDeleter {
    void operator()(whisper_vad_segments* segments) const { whisper_vad_free_segments(segments); }
};

// Silence is filtered before recognition: the stretches of speech are joined with a short pause between them,
// and times in the joined audio are mapped back to the original by linear interpolation between known points.
class SpeechOnlyAudio {
  public:
    std::vector<float> samples;

    double original_seconds(double joined_seconds) const {
        if (points_.empty()) return joined_seconds;
        if (joined_seconds <= points_.front().first) return points_.front().second;
        for (std::size_t i = 1; i < points_.size(); ++i) {
            const auto& [j1, o1] = points_[i];
            if (joined_seconds <= j1) {
                const auto& [j0, o0] = points_[i - 1];
                return j1 > j0 ? o0 + (joined_seconds - j0) * (o1 - o0) / (j1 - j0) : o1;
            }
        }
        const auto& [jn, on] = points_.back();
        return on + (joined_seconds - jn);
    }

    void add_speech(const std::vector<float>& source, std::size_t begin, std::size_t end, bool more_follow) {
        const double at = seconds(samples.size());
        points_.emplace_back(at, seconds(begin));
        samples.insert(samples.end(), source.begin() + static_cast<std::ptrdiff_t>(begin),
                       source.begin() + static_cast<std::ptrdiff_t>(end));
        points_.emplace_back(seconds(samples.size()), seconds(end));
        if (more_follow) {
            samples.insert(samples.end(), kPause, 0.0f);
            pause_end_ = seconds(samples.size());
        }
    }
    // The pause after a stretch ends where the next stretch starts in the original.
    void close_pause(std::size_t next_begin) {
        if (pause_end_ > 0.0) points_.emplace_back(pause_end_, seconds(next_begin));
        pause_end_ = 0.0;
    }

    static constexpr std::size_t kPause = SPEECH_SAMPLE_RATE / 10;

  private:
    static double seconds(std::size_t sample) { return static_cast<double>(sample) / SPEECH_SAMPLE_RATE; }
    std::vector<std::pair<double, double>> points_;  // (joined seconds, original seconds), ascending
    double pause_end_ = 0.0;
};

// Voice-activity parameters tuned for spoken video: a long minimum silence keeps sentences whole, and the
// padding keeps the first and last syllables of each stretch.
whisper_vad_params speech_detection_params() {
    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5f;
    params.min_silence_duration_ms = 2000;
    params.speech_pad_ms = 400;
    return params;
}

// The stretches of speech in `samples` (sample ranges). The detector cannot be interrupted, so the audio is
// examined in blocks of half a minute, which keeps Ctrl+C under a second even on a busy machine; a stretch
// that crosses a block border is joined again.
std::vector<std::pair<std::size_t, std::size_t>> detect_speech(whisper_vad_context* vad,
                                                               const std::vector<float>& samples,
                                                               const CancellationCheck& cancel_check) {
    constexpr std::size_t kBlock = 30 * SPEECH_SAMPLE_RATE;
    const whisper_vad_params params = speech_detection_params();
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t offset = 0; offset < samples.size(); offset += kBlock) {
        _raise_if_cancelled(cancel_check);
        const std::size_t length = std::min(kBlock, samples.size() - offset);
        take_engine_errors();
        std::unique_ptr<whisper_vad_segments, VadSegmentsDeleter> found(whisper_vad_segments_from_samples(
            vad, params, samples.data() + offset, static_cast<int>(length)));
        if (!found) throw std::runtime_error("语音活动检测失败：" + take_engine_errors());
        for (int i = 0; i < whisper_vad_segments_n_segments(found.get()); ++i) {
            // Segment times are in hundredths of a second.
            const auto to_sample = [&](float centiseconds) {
                const auto within =
                    static_cast<std::size_t>(std::max(0.0f, centiseconds) * (SPEECH_SAMPLE_RATE / 100));
                return offset + std::min(within, length);
            };
            const std::size_t begin = to_sample(whisper_vad_segments_get_segment_t0(found.get(), i));
            const std::size_t end = to_sample(whisper_vad_segments_get_segment_t1(found.get(), i));
            if (end <= begin) continue;
            if (!stretches.empty() && begin <= stretches.back().second) {
                stretches.back().second = std::max(stretches.back().second, end);
            } else {
                stretches.emplace_back(begin, end);
            }
        }
    }
    return stretches;
}

SpeechOnlyAudio speech_only(const std::vector<float>& samples,
                            const std::vector<std::pair<std::size_t, std::size_t>>& stretches) {
    // A stretch followed by another keeps 0.1 s more of the original audio, so a word cut by the detector is
    // not lost.
    constexpr std::size_t kOverlap = SPEECH_SAMPLE_RATE / 10;
    const auto end_of = [&](std::size_t i) {
        return i + 1 < stretches.size() ? std::min(stretches[i].second + kOverlap, samples.size())
                                        : stretches[i].second;
    };
    // Sized once: grown by doubling, the buffer would hold up to twice the speech and copy it on every
    // growth.
    std::size_t joined = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        joined += end_of(i) - stretches[i].first;
        if (i + 1 < stretches.size()) joined += SpeechOnlyAudio::kPause;
    }
    SpeechOnlyAudio audio;
    audio.samples.reserve(joined);
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        if (i > 0) audio.close_pause(stretches[i].first);
        audio.add_speech(samples, stretches[i].first, end_of(i), i + 1 < stretches.size());
    }
    return audio;
}

// One recognition: what whisper.cpp's callbacks need to reach our callbacks and the cancellation check.
struct Recognition {
    const SpeechOptions* options = nullptr;
    const std::function<void(const SpeechSegment&)>* on_segment = nullptr;
    const SpeechOnlyAudio* time_map = nullptr;  // when silence was filtered out
    double duration = 0.0;                      // seconds of the original audio
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    bool cancelled = false;
    std::exception_ptr failure;

    // Called by whisper.cpp before every computation; the check itself runs only on the calling thread, since
    // a cancellation check need not be thread-safe.
    bool should_abort() {
        if (stop.load()) return true;
        if (std::this_thread::get_id() != caller || !options->cancel_check) return false;
        try {
            if (options->cancel_check()) {
                cancelled = true;
                stop = true;
            }
        } catch (...) {
            failure = std::current_exception();
            stop = true;
        }
        return stop.load();
    }

    void take_segments(whisper_state* state, int n_new) {
        if (stop.load()) return;
        try {
            const int total = whisper_full_n_segments_from_state(state);
            const bool simplify = writes_chinese(whisper_full_lang_id_from_state(state));
            for (int i = std::max(0, total - n_new); i < total; ++i) {
                SpeechSegment segment;
                segment.start = static_cast<double>(whisper_full_get_segment_t0_from_state(state, i)) / 100.0;
                segment.end = static_cast<double>(whisper_full_get_segment_t1_from_state(state, i)) / 100.0;
                if (time_map) {
                    segment.start = time_map->original_seconds(segment.start);
                    segment.end = time_map->original_seconds(segment.end);
                }
                // The last window is padded with silence; nothing is said after the audio ends.
                segment.start = std::min(segment.start, duration);
                segment.end = std::min(segment.end, duration);
                const char* text = whisper_full_get_segment_text_from_state(state, i);
                segment.text = valid_utf8(text ? text : "");
                if (simplify) segment.text = to_simplified_chinese(segment.text);
                (*on_segment)(segment);
            }
        } catch (...) {
            failure = std::current_exception();
            stop = true;
        }
    }
};

void on_new_segment(whisper_context*, whisper_state* state, int n_new, void* user) {
    static_cast<Recognition*>(user)->take_segments(state, n_new);
}
bool on_abort_poll(void* user) {
    return static_cast<Recognition*>(user)->should_abort();
}
bool on_encoder_begin(whisper_context*, whisper_state*, void* user) {
    return !static_cast<Recognition*>(user)->should_abort();
}

// One thread: the voice-activity network is tiny, and more threads only add synchronisation per 32 ms window.
VadContext load_vad(const fs::path& path) {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    take_engine_errors();
    VadContext vad(whisper_vad_init_from_file_with_params(path_to_utf8(path).c_str(), params));
    if (!vad) {
        throw ClipwellError("语音活动检测模型无法加载：" + path_to_utf8(path) + "（" + take_engine_errors() +
                            "）。请删除该文件后重试，程序会重新下载。");
    }
    return vad;
}

class WhisperModel : public SpeechModel {
  public:
    WhisperModel(WhisperContext context, VadContext vad)
        : context_(std::move(context)), vad_(std::move(vad)) {}

    void transcribe(const fs::path& media, const SpeechOptions& options,
                    const std::function<void(double)>& on_duration,
                    const std::function<void(const SpeechSegment&)>& on_segment) override {
        // English-only models (*.en) cannot detect a language; they only ever hear English.
        std::string language = whisper_is_multilingual(context_.get()) ? "auto" : "en";
        if (options.language && !options.language->empty()) {
            language = *options.language;
            if (whisper_lang_id(language.c_str()) < 0)
                throw std::invalid_argument("whisper.cpp 不支持的语言代码：" + language);
        }
        std::vector<float> samples = decode_audio_for_speech(media, options.cancel_check);
        const double duration = static_cast<double>(samples.size()) / SPEECH_SAMPLE_RATE;
        on_duration(duration);

        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
        params.n_threads = recognition_threads();
        params.beam_search.beam_size = options.beam_size;
        // Candidates sampled per temperature when decoding falls back from beam search.
        params.greedy.best_of = 5;
        params.language = language.c_str();
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.print_special = false;
        // Silence is filtered here rather than inside whisper_full, whose voice-activity pass runs on four
        // threads (far slower on small machines) and cannot be interrupted.
        params.vad = false;
        std::optional<SpeechOnlyAudio> speech;
        if (options.vad_filter) {
            speech = speech_only(samples, detect_speech(vad_.get(), samples, options.cancel_check));
            // Recognition reads only the joined speech; kept, the whole recording would stay resident beside
            // it for as long as recognition runs.
            std::vector<float>().swap(samples);
            if (speech->samples.empty()) return;
        }
        const std::vector<float>& input = speech ? speech->samples : samples;
        if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw std::runtime_error("音频过长，超出 whisper.cpp 单次识别的上限");
        }

        Recognition recognition;
        recognition.options = &options;
        recognition.time_map = speech ? &*speech : nullptr;
        recognition.duration = duration;
        recognition.on_segment = &on_segment;
        params.new_segment_callback = on_new_segment;
        params.new_segment_callback_user_data = &recognition;
        params.abort_callback = on_abort_poll;
        params.abort_callback_user_data = &recognition;
        params.encoder_begin_callback = on_encoder_begin;
        params.encoder_begin_callback_user_data = &recognition;

        take_engine_errors();
        const int code = whisper_full(context_.get(), params, input.data(), static_cast<int>(input.size()));
        if (recognition.failure) std::rethrow_exception(recognition.failure);
        if (recognition.cancelled) throw DownloadCancelled();
        if (code != 0) {
            throw std::runtime_error("whisper.cpp 识别失败（代码 " + std::to_string(code) + "）：" +
                                     take_engine_errors());
        }
    }

  private:
    WhisperContext context_;
    VadContext vad_;
};

class WhisperCppEngine : public SpeechEngine {
  public:
    std::string model_type() const override { return "whisper.cpp/whisper"; }
    std::string display_name() const override { return "whisper.cpp"; }

    void ensure_available() const override {
        prepare_engine();
        const char* version = whisper_version();
        if (!version || !*version || ggml_backend_dev_count() == 0) {
            throw ClipwellError(
                "缺少语音识别组件 whisper.cpp（未找到可用的计算后端）。请先安装项目依赖：运行 "
                "scripts/setup.sh 后重新构建。");
        }
    }

    std::shared_ptr<SpeechModel> load_model(
        const std::string& model_name, const std::string& device, const std::string& compute_type,
        const LogCallback& log, const CancellationCheck& cancel_check,
        const TransferProgressCallback& download_progress) const override {
        prepare_engine();
        whisper_context_params context_params = whisper_context_default_params();
        if (device == "cuda") {
            if (!has_gpu_device()) {
                throw std::runtime_error(
                    "whisper.cpp 找不到可用的 GPU 后端：缺少 CUDA 运行库（cuBLAS / CUDA runtime），或未以 "
                    "CUDA 构建");
            }
            context_params.use_gpu = true;
        } else if (device == "cpu") {
            context_params.use_gpu = false;
        } else {
            throw std::invalid_argument("不支持的 whisper_device：" + device + "（可用 cuda 或 cpu）");
        }
        const std::string file_name = whisper_model_file_name(model_name, compute_type);
        const fs::path directory = whisper_model_dir();
        const fs::path model_path = ensure_model_file(directory, file_name, whisper_model_base_url(), log,
                                                      cancel_check, download_progress);
        const fs::path vad_path = ensure_vad_model(directory, log, cancel_check);

        take_engine_errors();
        WhisperContext context(
            whisper_init_from_file_with_params(path_to_utf8(model_path).c_str(), context_params));
        if (!context) {
            throw std::runtime_error("whisper.cpp 无法加载模型 " + path_to_utf8(model_path) + "（" +
                                     take_engine_errors() + "）；文件可能已损坏，删除后会重新下载");
        }
        return std::make_shared<WhisperModel>(std::move(context), load_vad(vad_path));
    }
};

}  // namespace

std::string speech_engine_version() {
    return whisper_version();
}

const SpeechEngine& whisper_cpp_engine() {
    static const WhisperCppEngine engine;
    return engine;
}

std::vector<std::pair<double, double>> speech_stretches(const std::vector<float>& samples,
                                                        const fs::path& vad_model,
                                                        const CancellationCheck& cancel_check) {
    prepare_engine();
    const VadContext vad = load_vad(vad_model);
    std::vector<std::pair<double, double>> seconds;
    for (const auto& [begin, end] : detect_speech(vad.get(), samples, cancel_check)) {
        seconds.emplace_back(static_cast<double>(begin) / SPEECH_SAMPLE_RATE,
                             static_cast<double>(end) / SPEECH_SAMPLE_RATE);
    }
    return seconds;
}

SpeechRuntimeReport speech_runtime_self_check(const LogCallback& log) {
    const SpeechEngine& engine = whisper_cpp_engine();
    engine.ensure_available();
    SpeechRuntimeReport report;
    report.model_type = engine.model_type();
    report.engine_version = whisper_version();
    if (report.model_type.empty() || report.engine_version.empty()) {
        throw ClipwellError("转写运行库启动自检失败。");
    }
    report.vad_model = ensure_vad_model(whisper_model_dir(), log, {});
    load_vad(report.vad_model);
    return report;
}

}  // namespace clipwell
