#include "clipwell/transcription/model_files.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>

#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/program_directory.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/net/file_download.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/file_lock.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The model cache is shared by every process of the user: one download at a time writes into it, so that two
// never append to the same partial file. Absent when the lock file cannot be made: the download still works
// then, it only loses its guard.
std::optional<platform::FileLock> lock_model_folder(const fs::path& directory,
                                                    const CancellationCheck& cancel_check) {
    for (;;) {
        std::optional<platform::FileLock> lock;
        try {
            lock = platform::FileLock::try_acquire(directory / MODEL_DOWNLOAD_LOCK_FILE_NAME);
        } catch (const OsError&) {
            return std::nullopt;
        }
        if (lock) return lock;
        _raise_if_cancelled(cancel_check);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// No Whisper model comes near this (the largest, large-v3, is 3.1 GB); more is a broken or hostile server.
constexpr std::uint64_t MODEL_MAX_BYTES = 8'000'000'000;

std::string megabytes(std::uint64_t bytes) {
    return format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

// The caller's progress at each new whole percent, and a log line at every tenth.
TransferProgressCallback model_progress(const std::string& file_name, const LogCallback& log,
                                        const TransferProgressCallback& heard) {
    return [=, last_percent = -1, next_logged = 0](const TransferProgress& progress) mutable {
        if (!progress.total || *progress.total == 0) return;
        const int now = static_cast<int>(progress.received * 100 / *progress.total);
        if (heard && now != last_percent) {
            last_percent = now;
            heard(progress);
        }
        // A report of the whole file may come before the transfer's closing one, too early to have a speed;
        // the closing one then writes the line, so the last line always says how fast it went.
        if (now < next_logged || (now == 100 && progress.bytes_per_second <= 0)) return;
        const std::string speed =
            progress.bytes_per_second > 0
                ? "，" + megabytes(static_cast<std::uint64_t>(progress.bytes_per_second)) + "/s"
                : "";
        log("[transcribe] 下载模型 " + file_name + "：" + std::to_string(now) + "%（" +
            megabytes(progress.received) + " / " + megabytes(*progress.total) + speed + "）");
        next_logged = now / 10 * 10 + 10;
    };
}

std::optional<std::uint64_t> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text);
}

// An entity tag that is a SHA-256 digest (64 hexadecimal digits, quoted, perhaps weak), in lower case.
std::optional<std::string> sha256_tag(std::string tag) {
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    if (tag.size() != 64 || tag.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tag;
}

struct HostedFile {
    std::optional<std::uint64_t> length;
    std::optional<std::string> sha256;
};

// The whole file's length and digest as the hosting announces them. A redirect's answer names the file too
// (the model hosting sends X-Linked-Size and X-Linked-Etag before handing over to its storage), and what it
// says there is about the file, whoever serves it.
HostedFile hosted_file(const FileDownloadResult& fetched) {
    std::optional<std::uint64_t> linked_length;
    std::optional<std::string> linked_digest, tag_digest;
    for (const auto& [name, value] : fetched.headers) {
        if (name == "x-linked-size") {
            linked_length = whole_number(value);
        } else if (name == "x-linked-etag") {
            if (auto digest = sha256_tag(value)) linked_digest = std::move(digest);
        } else if (name == "etag" && !tag_digest) {
            tag_digest = sha256_tag(value);
        }
    }
    return {linked_length ? linked_length : fetched.total, linked_digest ? linked_digest : tag_digest};
}

bool has_ggml_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    // 0x67676d6c written little-endian.
    return in.gcount() == 4 && magic[0] == 'l' && magic[1] == 'm' && magic[2] == 'g' && magic[3] == 'g';
}

// One model file on its way into the model folder, and how its failures are told.
struct ModelFetch {
    std::string file_name;
    std::string url;
    fs::path directory;
    fs::path partial;  // beside the model, resumed by the next attempt

    [[noreturn]] void fail(const std::string& reason) const {
        throw ClipwellError("下载语音识别模型 " + file_name + " 失败：" + reason +
                            "。请检查网络后重试；也可以手动下载 " + url + " 放到 " + path_to_utf8(directory) +
                            "（模型目录可用环境变量 CLIPWELL_WHISPER_MODEL_DIR 指定，下载地址可用 "
                            "CLIPWELL_WHISPER_MODEL_BASE_URL / CLIPWELL_WHISPER_VAD_BASE_URL 指定）。");
    }

    // A damaged file is never resumed: it goes before the failure is told.
    [[noreturn]] void discard(const std::string& reason) const {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fail(reason);
    }

    void remove_if_empty() const noexcept {
        std::error_code error;
        if (fs::is_empty(partial, error) && !error) fs::remove(partial, error);
    }
};

// The transfer into the partial file. What is on disk stays for the next run to resume; only the final name
// is never given to it.
FileDownloadResult fetch_partial(const ModelFetch& fetch, const LogCallback& log,
                                 const CancellationCheck& cancel_check,
                                 const TransferProgressCallback& progress) {
    FileDownloadRequest request;
    request.url = fetch.url;
    request.partial = fetch.partial;
    request.max_bytes = MODEL_MAX_BYTES;
    // The hosting is the user's choice (a mirror may be plain HTTP) and hands over to storage hosts it does
    // not name; what arrives is checked against its length, digest and header before it becomes the model.
    request.redirect_to_any_host = true;
    request.allow_plain_http = true;
    request.cancel_check = cancel_check;
    request.progress = model_progress(fetch.file_name, log, progress);
    try {
        FileDownloadResult fetched = download_file(request);
        fetch.remove_if_empty();
        return fetched;
    } catch (const FileDownloadError& error) {
        fetch.remove_if_empty();
        fetch.fail(error.what());
    } catch (...) {
        fetch.remove_if_empty();
        throw;
    }
}

void check_download(const ModelFetch& fetch, const HostedFile& hosted) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(fetch.partial, error);
    if (error) fetch.fail("无法读取临时文件（" + error.message() + "）");
    if (!hosted.length) fetch.discard("服务器没有告知模型文件的大小，无法确认下载完整");
    if (size != *hosted.length) {
        fetch.discard("下载的文件不完整（收到 " + std::to_string(size) + " 字节，应为 " +
                      std::to_string(*hosted.length) + " 字节）");
    }
    if (!has_ggml_header(fetch.partial)) fetch.discard("下载的内容不是 ggml 模型文件");
    if (hosted.sha256 && file_sha256_hex(fetch.partial) != *hosted.sha256) {
        fetch.discard("下载的文件校验失败（SHA-256 与服务器给出的 " + *hosted.sha256 + " 不符）");
    }
}

fs::path private_fallback_directory() {
    static const fs::path directory = make_private_temp_dir("clipwell-");
    return directory;
}

}  // namespace

fs::path whisper_model_dir() {
    if (const std::string dir = platform::environment_setting("CLIPWELL_WHISPER_MODEL_DIR"); !dir.empty())
        return path_from_utf8(dir);
#ifdef _WIN32
    if (const std::string local = platform::environment_setting("LOCALAPPDATA"); !local.empty()) {
        return path_from_utf8(local) / "Clipwell" / "whisper-models";
    }
#endif
    if (const std::string cache = platform::environment_setting("XDG_CACHE_HOME"); !cache.empty()) {
        return path_from_utf8(cache) / "clipwell" / "whisper-models";
    }
    // Without HOME the account's home from the password database; without any home a private folder of this
    // process, never one that every account of the machine could plant a model in.
    const fs::path home = expand_user("~");
    if (home != "~") return home / ".cache" / "clipwell" / "whisper-models";
    return private_fallback_directory() / "whisper-models";
}

std::string whisper_model_base_url() {
    const std::string url = platform::environment_setting("CLIPWELL_WHISPER_MODEL_BASE_URL");
    return without_trailing_slashes(url.empty() ? DEFAULT_WHISPER_MODEL_BASE_URL : url);
}

std::string whisper_vad_base_url() {
    const std::string url = platform::environment_setting("CLIPWELL_WHISPER_VAD_BASE_URL");
    return without_trailing_slashes(url.empty() ? DEFAULT_WHISPER_VAD_BASE_URL : url);
}

std::string whisper_model_file_name(const std::string& model_name, const std::string& compute_type) {
    if (model_name.empty() || model_name.find_first_of("/\\") != std::string::npos ||
        model_name.front() == '.') {
        throw ClipwellError("无效的 Whisper 模型名称：" + model_name);
    }
    std::string variant;
    if (compute_type == "float16" || compute_type == "float32" || compute_type == "bfloat16" ||
        compute_type == "default" || compute_type == "auto") {
        variant = "";
    } else if (compute_type == "int8" || compute_type == "int8_float16" || compute_type == "int8_float32" ||
               compute_type == "int8_bfloat16" || compute_type == "q8_0") {
        variant = "-q8_0";
    } else if (compute_type == "q5_0" || compute_type == "q5_1" || compute_type == "q4_0" ||
               compute_type == "q4_1") {
        variant = "-" + compute_type;
    } else {
        throw ClipwellError("不支持的 whisper_compute_type：" + compute_type +
                            "（可用 float16、int8、int8_float16、q5_0 等）");
    }
    return "ggml-" + model_name + variant + ".bin";
}

fs::path ensure_model_file(const fs::path& directory, const std::string& file_name,
                           const std::string& base_url, const LogCallback& log_callback,
                           const CancellationCheck& cancel_check, const TransferProgressCallback& progress) {
    const LogCallback log = log_or_print(log_callback);
    const fs::path target = directory / path_from_utf8(file_name);
    // Temporary copies of killed runs of earlier versions, hundreds of MB each.
    remove_abandoned_entries(directory, "ggml-", ".tmp-");
    if (fs::is_regular_file(target)) return target;
    _raise_if_cancelled(cancel_check);

    ModelFetch fetch{file_name, without_trailing_slashes(base_url) + "/" + file_name, directory, target};
    fetch.partial += MODEL_PARTIAL_SUFFIX;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) fetch.fail("无法创建模型目录（" + error.message() + "）");

    const std::optional<platform::FileLock> lock = lock_model_folder(directory, cancel_check);
    if (fs::is_regular_file(target)) return target;  // another process fetched it while we waited

    log("[transcribe] 正在下载模型 " + file_name + "：" + fetch.url);
    check_download(fetch, hosted_file(fetch_partial(fetch, log, cancel_check, progress)));
    fs::rename(fetch.partial, target, error);
    if (error) fetch.fail("无法保存模型文件（" + error.message() + "）");
    log("[transcribe] 模型已保存：" + path_to_utf8(target));
    return target;
}

fs::path shipped_vad_model() {
    return program_data_directory() / VAD_MODEL_FILE_NAME;
}

fs::path ensure_vad_model(const fs::path& directory, const LogCallback& log,
                          const CancellationCheck& cancel_check, const fs::path& shipped) {
    if (fs::is_regular_file(directory / VAD_MODEL_FILE_NAME)) return directory / VAD_MODEL_FILE_NAME;
    std::error_code error;
    if (!shipped.empty() && fs::is_regular_file(shipped, error)) return shipped;
    return ensure_model_file(directory, VAD_MODEL_FILE_NAME, whisper_vad_base_url(), log, cancel_check);
}

}  // namespace clipwell
