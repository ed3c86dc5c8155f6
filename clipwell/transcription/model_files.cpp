#include "clipwell/transcription/model_files.h"

#include <curl/curl.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/program_directory.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/net/curl_handles.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/platform/files.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The model cache is shared by every process of the user: one download at a time writes into it, so that two
// never append to the same partial file. Absent when the lock file cannot be made: the download still works
// then, it only loses its guard.
std::optional<platform::FileLock> lock_model_folder(const fs::path& directory, const CancellationCheck& cancel_check) {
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

std::string megabytes(curl_off_t bytes) {
    return format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

struct Transfer {
    std::FILE* file = nullptr;
    std::string file_name;
    const LogCallback* log = nullptr;
    const CancellationCheck* cancel_check = nullptr;
    const std::function<void(int)>* percent = nullptr;
    curl_off_t resumed_from = 0;  // bytes already in the partial file
    int last_percent = -1;
    bool cancelled = false;
    bool write_failed = false;
    int next_percent = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // From the answer's headers (of the last answer when redirects were followed).
    std::optional<curl_off_t> announced_length = std::nullopt;
    std::optional<curl_off_t> linked_length = std::nullopt;  // what the hosting says of the file, whoever serves it
    std::optional<std::string> sha256 = std::nullopt;
};

std::string header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return "";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return "";
    }
    std::string value(line.substr(name.size() + 1));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

std::optional<curl_off_t> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<curl_off_t>(std::stoll(text));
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

// The whole file's length and digest as the hosting announces them. A redirect's answer names the file too
// (the model hosting sends X-Linked-Size and X-Linked-Etag before handing over to its storage).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->announced_length.reset();  // a new answer: only the final one's length counts
    } else if (const std::string range = header_value(line, "content-range"); !range.empty()) {
        if (const auto slash = range.rfind('/'); slash != std::string::npos) {
            if (auto total = whole_number(range.substr(slash + 1))) transfer->announced_length = total;
        }
    } else if (const std::string length = header_value(line, "content-length"); !length.empty()) {
        if (auto value = whole_number(length); value && !transfer->announced_length) {
            transfer->announced_length = *value + transfer->resumed_from;
        }
    } else if (const std::string size = header_value(line, "x-linked-size"); !size.empty()) {
        transfer->linked_length = whole_number(size);
    } else if (const std::string linked = header_value(line, "x-linked-etag"); !linked.empty()) {
        if (auto digest = sha256_tag(linked)) transfer->sha256 = digest;
    } else if (const std::string tag = header_value(line, "etag"); !tag.empty()) {
        if (auto digest = sha256_tag(tag); digest && !transfer->sha256) transfer->sha256 = digest;
    }
    return size * count;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
        transfer->write_failed = true;
        return 0;
    }
    return bytes;
}

int report_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (*transfer->cancel_check && (*transfer->cancel_check)()) {
        transfer->cancelled = true;
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer->started).count();
    const std::string speed = seconds > 0 ? "，" + megabytes(static_cast<curl_off_t>(now / seconds)) + "/s" : "";
    // A resumed transfer counts what the partial file already held.
    if (total > 0) {
        now += transfer->resumed_from;
        total += transfer->resumed_from;
    }
    if (total > 0) {
        const int percent = static_cast<int>(now * 100 / total);
        if (*transfer->percent && percent != transfer->last_percent) {
            transfer->last_percent = percent;
            (*transfer->percent)(percent);
        }
        if (percent >= transfer->next_percent) {
            (*transfer->log)("[transcribe] 下载模型 " + transfer->file_name + "：" + std::to_string(percent) +
                             "%（" + megabytes(now) + " / " + megabytes(total) + speed + "）");
            transfer->next_percent = percent / 10 * 10 + 10;
        }
    }
    return 0;
}

bool has_ggml_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    // 0x67676d6c written little-endian.
    return in.gcount() == 4 && magic[0] == 'l' && magic[1] == 'm' && magic[2] == 'g' && magic[3] == 'g';
}

[[noreturn]] void fail_download(const std::string& file_name, const std::string& url,
                                const fs::path& directory, const std::string& reason) {
    throw ClipwellError("下载语音识别模型 " + file_name + " 失败：" + reason +
                        "。请检查网络后重试；也可以手动下载 " + url + " 放到 " + path_to_utf8(directory) +
                        "（模型目录可用环境变量 CLIPWELL_WHISPER_MODEL_DIR 指定，下载地址可用 "
                        "CLIPWELL_WHISPER_MODEL_BASE_URL / CLIPWELL_WHISPER_VAD_BASE_URL 指定）。");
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
                           const CancellationCheck& cancel_check, const std::function<void(int)>& percent) {
    const LogCallback log = log_or_print(log_callback);
    const fs::path target = directory / path_from_utf8(file_name);
    // Temporary copies of killed runs of earlier versions, hundreds of MB each.
    remove_abandoned_entries(directory, "ggml-", ".tmp-");
    if (fs::is_regular_file(target)) return target;
    _raise_if_cancelled(cancel_check);

    const std::string url = without_trailing_slashes(base_url) + "/" + file_name;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) fail_download(file_name, url, directory, "无法创建模型目录（" + error.message() + "）");

    const std::optional<platform::FileLock> lock = lock_model_folder(directory, cancel_check);
    if (fs::is_regular_file(target)) return target;  // another process fetched it while we waited

    // An interrupted download goes on from where it stopped; a partial file that cannot be resumed (the
    // hosting ignores ranges, or the file changed) is started again once.
    fs::path partial = target;
    partial += MODEL_PARTIAL_SUFFIX;
    log("[transcribe] 正在下载模型 " + file_name + "：" + url);
    for (int attempt = 0;; ++attempt) {
        const std::uintmax_t held = fs::is_regular_file(partial, error) ? fs::file_size(partial, error) : 0;
        const curl_off_t resume_from = error ? 0 : static_cast<curl_off_t>(held);
        error.clear();
        const CurlEasy curl = make_curl_easy();
        File file(platform::open_c_file(partial, resume_from > 0 ? "ab" : "wb"));
        if (!file) fail_download(file_name, url, directory, "无法写入临时文件 " + path_to_utf8(partial));

        Transfer transfer{file.get(), file_name, &log, &cancel_check, &percent};
        transfer.resumed_from = resume_from;
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
        // A stalled transfer (under 1 kB/s for a minute) fails instead of hanging.
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
        trust_certificate_authorities(curl.get());
        curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, resume_from);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, read_header);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, report_progress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
        const CURLcode code = curl_easy_perform(curl.get());
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        const bool closed = std::fclose(file.release()) == 0;

        // What is on disk stays for the next run to resume; only the final name is never given to it.
        if (fs::is_empty(partial, error) && !error) fs::remove(partial, error);
        error.clear();
        if (transfer.cancelled) throw DownloadCancelled();
        if (transfer.write_failed || !closed) fail_download(file_name, url, directory, "写入磁盘失败");
        if (resume_from > 0 && attempt == 0 && (code == CURLE_RANGE_ERROR || status == 416)) {
            fs::remove(partial, error);
            continue;
        }
        if (code != CURLE_OK) {
            fail_download(file_name, url, directory, error_text[0] ? error_text : curl_easy_strerror(code));
        }
        const auto discard = [&](const std::string& reason) {
            fs::remove(partial, error);
            fail_download(file_name, url, directory, reason);
        };
        const std::uintmax_t size = fs::file_size(partial, error);
        if (error) fail_download(file_name, url, directory, "无法读取临时文件（" + error.message() + "）");
        const std::optional<curl_off_t> expected =
            transfer.linked_length ? transfer.linked_length : transfer.announced_length;
        if (!expected) discard("服务器没有告知模型文件的大小，无法确认下载完整");
        if (size != static_cast<std::uintmax_t>(*expected)) {
            discard("下载的文件不完整（收到 " + std::to_string(size) + " 字节，应为 " + std::to_string(*expected) +
                    " 字节）");
        }
        if (!has_ggml_header(partial)) discard("下载的内容不是 ggml 模型文件");
        if (transfer.sha256 && file_sha256_hex(partial) != *transfer.sha256) {
            discard("下载的文件校验失败（SHA-256 与服务器给出的 " + *transfer.sha256 + " 不符）");
        }
        break;
    }
    fs::rename(partial, target, error);
    if (error) fail_download(file_name, url, directory, "无法保存模型文件（" + error.message() + "）");
    log("[transcribe] 模型已保存：" + path_to_utf8(target));
    return target;
}

fs::path shipped_vad_model() { return program_data_directory() / VAD_MODEL_FILE_NAME; }

fs::path ensure_vad_model(const fs::path& directory, const LogCallback& log,
                          const CancellationCheck& cancel_check, const fs::path& shipped) {
    if (fs::is_regular_file(directory / VAD_MODEL_FILE_NAME)) return directory / VAD_MODEL_FILE_NAME;
    std::error_code error;
    if (!shipped.empty() && fs::is_regular_file(shipped, error)) return shipped;
    return ensure_model_file(directory, VAD_MODEL_FILE_NAME, whisper_vad_base_url(), log, cancel_check);
}

}  // namespace clipwell
