/*
 * Finds a speech model file on disk or downloads it with libcurl. Folder and base addresses come
 * from the environment with built-in defaults, and the file name from the model and compute type.
 * An existing file is returned at once; otherwise the body is streamed into a temporary file,
 * checked and renamed, so the final name does not show a half-finished download. The libcurl
 * callbacks and the download function share one Transfer, whose flags decide afterwards which
 * error is raised.
 */
#include "reelnote/transcription/model_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "reelnote/acquisition/work_dirs.h"
#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/numbers.h"
#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/system_errors.h"
#include "reelnote/net/curl_handles.h"

namespace fs = std::filesystem;

namespace reelnote {
namespace {

// Unset and empty both come back as an empty string, so callers treat an empty variable as not
// given.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Callers add their own "/" before the file name, which would otherwise be doubled.
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Removes the temporary download unless it was handed over.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    // An empty path marks the file as handed over, and the destructor then leaves it alone.
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

// Decimal megabytes: 1500000 bytes give "1.5 MB".
std::string megabytes(curl_off_t bytes) {
    return format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

// State shared by ensure_model_file and the two libcurl callbacks. The pointers are borrowed and
// refer to objects that live until that function returns, which is longer than the transfer runs.
struct Transfer {
    std::FILE* file = nullptr;
    std::string file_name;
    const LogCallback* log = nullptr;
    const CancellationCheck* cancel_check = nullptr;
    const std::function<void(int)>* percent = nullptr;
    // Starts at -1 so that the first 0 percent counts as a change and is reported.
    int last_percent = -1;
    bool cancelled = false;
    bool write_failed = false;
    int next_percent = 0;
};

// Returning fewer bytes than were offered makes libcurl stop the transfer. The flag records that
// the disk was the cause, since the result code alone would not give that message.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
        transfer->write_failed = true;
        return 0;
    }
    return bytes;
}

// libcurl calls this regularly, even while no data arrives, so a cancellation is noticed in a
// stalled transfer too. A non-zero return aborts the transfer.
int report_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (*transfer->cancel_check && (*transfer->cancel_check)()) {
        transfer->cancelled = true;
        return 1;
    }
    // The total is 0 as long as the size is unknown, which would otherwise divide by zero.
    if (total > 0) {
        // Multiplying first keeps the integer division useful: 50 of 200 bytes gives 5000 / 200 =
        // 25, while 50 / 200 would be 0.
        const int percent = static_cast<int>(now * 100 / total);
        if (*transfer->percent && percent != transfer->last_percent) {
            transfer->last_percent = percent;
            (*transfer->percent)(percent);
        }
        if (percent >= transfer->next_percent) {
            (*transfer->log)("[transcribe] 下载模型 " + transfer->file_name + "：" + std::to_string(percent) +
                             "%（" + megabytes(now) + " / " + megabytes(total) + "）");
            // Moves on to the next multiple of ten: 37 sets 40, and 40 sets 50. A jump from 8 to
            // 37 percent therefore logs one line, not three.
            transfer->next_percent = percent / 10 * 10 + 10;
        }
    }
    return 0;
}

// A file shorter than four bytes fails the count check and is refused as well.
bool has_ggml_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    // 0x67676d6c written little-endian.
    return in.gcount() == 4 && magic[0] == 'l' && magic[1] == 'm' && magic[2] == 'g' && magic[3] == 'g';
}

[[noreturn]] void fail_download(const std::string& file_name, const std::string& url,
                                const fs::path& directory, const std::string& reason) {
    throw ReelnoteError("下载语音识别模型 " + file_name + " 失败：" + reason +
                        "。请检查网络后重试；也可以手动下载 " + url + " 放到 " + path_to_utf8(directory) +
                        "（模型目录可用环境变量 CLIPWELL_WHISPER_MODEL_DIR 指定，下载地址可用 "
                        "CLIPWELL_WHISPER_MODEL_BASE_URL / CLIPWELL_WHISPER_VAD_BASE_URL 指定）。");
}

// The static makes the folder once per process, so later calls get the same one. If creation
// throws, the next call tries again.
fs::path private_fallback_directory() {
    static const fs::path directory = [] {
        std::string pattern = path_to_utf8(fs::temp_directory_path() / "clipwell-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) throw_last_os_error("mkdtemp", pattern);
        return path_from_utf8(pattern);
    }();
    return directory;
}

}  // namespace

// The first source that is set wins. The program's own variable names the folder itself, while the
// general cache folders get a subfolder added.
fs::path whisper_model_dir() {
    if (const std::string dir = environment("CLIPWELL_WHISPER_MODEL_DIR"); !dir.empty())
        return path_from_utf8(dir);
#ifdef _WIN32
    if (const std::string local = environment("LOCALAPPDATA"); !local.empty()) {
        return path_from_utf8(local) / "Clipwell" / "whisper-models";
    }
#endif
    if (const std::string cache = environment("XDG_CACHE_HOME"); !cache.empty()) {
        return path_from_utf8(cache) / "clipwell" / "whisper-models";
    }
    // Without HOME the account's home from the password database; without any home a private folder of this
    // process, never one that every account of the machine could plant a model in.
    const fs::path home = expand_user("~");
    if (home != "~") return home / ".cache" / "clipwell" / "whisper-models";
    return private_fallback_directory() / "whisper-models";
}

std::string whisper_model_base_url() {
    const std::string url = environment("CLIPWELL_WHISPER_MODEL_BASE_URL");
    return without_trailing_slashes(url.empty() ? DEFAULT_WHISPER_MODEL_BASE_URL : url);
}

std::string whisper_vad_base_url() {
    const std::string url = environment("CLIPWELL_WHISPER_VAD_BASE_URL");
    return without_trailing_slashes(url.empty() ? DEFAULT_WHISPER_VAD_BASE_URL : url);
}

// Maps the model name and compute type to a ggml file name: "small" with "int8" gives
// "ggml-small-q8_0.bin", with "float16" it gives "ggml-small.bin". Names with a separator or a
// leading dot are refused because the result is joined to the model folder and the base address.
// An unknown compute type throws instead of falling back to another file.
std::string whisper_model_file_name(const std::string& model_name, const std::string& compute_type) {
    if (model_name.empty() || model_name.find_first_of("/\\") != std::string::npos ||
        model_name.front() == '.') {
        throw std::invalid_argument("无效的 Whisper 模型名称：" + model_name);
    }
    std::string variant;
    // All unquantised types share the file without a suffix.
    if (compute_type == "float16" || compute_type == "float32" || compute_type == "bfloat16" ||
        compute_type == "default" || compute_type == "auto") {
        variant = "";
    } else if (compute_type == "int8" || compute_type == "int8_float16" || compute_type == "int8_float32" ||
               compute_type == "int8_bfloat16" || compute_type == "q8_0") {
        variant = "-q8_0";
    } else if (compute_type == "q5_0" || compute_type == "q5_1" || compute_type == "q4_0" ||
               compute_type == "q4_1") {
        // These types already are the suffix used in the file name.
        variant = "-" + compute_type;
    } else {
        throw std::invalid_argument("不支持的 whisper_compute_type：" + compute_type +
                                    "（可用 float16、int8、int8_float16、q5_0 等）");
    }
    return "ggml-" + model_name + variant + ".bin";
}

// Returns the path of the model file, downloading it first if needed. Cancellation raises
// DownloadCancelled; failures of the folder, the disk, the network or the content go through
// fail_download, which also tells the user how to place the file by hand.
fs::path ensure_model_file(const fs::path& directory, const std::string& file_name,
                           const std::string& base_url, const LogCallback& log_callback,
                           const CancellationCheck& cancel_check, const std::function<void(int)>& percent) {
    const LogCallback log =
        log_callback ? log_callback : [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    const fs::path target = directory / path_from_utf8(file_name);
    if (fs::is_regular_file(target)) return target;
    // Comes after the lookup, so a model that is already there is returned even when cancellation
    // was requested.
    _raise_if_cancelled(cancel_check);

    const std::string url = without_trailing_slashes(base_url) + "/" + file_name;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) fail_download(file_name, url, directory, "无法创建模型目录（" + error.message() + "）");

    const CurlEasy curl = make_curl_easy();

    // Declared before the file handle, so that on an exception the handle is closed first and the
    // file removed after it.
    TemporaryFile temporary(temporary_sibling(target));
    File file(std::fopen(temporary.path().c_str(), "wb"));
    if (!file) fail_download(file_name, url, directory, "无法写入临时文件 " + path_to_utf8(temporary.path()));

    log("[transcribe] 正在下载模型 " + file_name + "：" + url);
    // Fills the first five fields; the counters and flags keep their defaults.
    Transfer transfer{file.get(), file_name, &log, &cancel_check, &percent};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    // Without this, the page sent with an HTTP status of 400 or above would be saved as if it were
    // the model.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which do not mix with several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer (under 1 kB/s for a minute) fails instead of hanging.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    trust_certificate_authorities(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    // The progress callback is off by default, and cancellation depends on it.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, report_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl.get());
    // release gives up ownership so that the handle is not closed a second time. fclose writes out
    // the last buffered bytes, so a full disk may show up only here.
    const bool closed = std::fclose(file.release()) == 0;

    // A cancellation or a failed write also makes libcurl return an error code, so both flags are
    // looked at first to report the real cause.
    if (transfer.cancelled) throw DownloadCancelled();
    if (transfer.write_failed || !closed) fail_download(file_name, url, directory, "写入磁盘失败");
    if (code != CURLE_OK) {
        // libcurl does not fill the buffer for every error; the general text of the code serves
        // then.
        fail_download(file_name, url, directory, error_text[0] ? error_text : curl_easy_strerror(code));
    }
    // A server can answer with success and still send something else, such as a login page.
    if (!has_ggml_header(temporary.path())) {
        fail_download(file_name, url, directory, "下载的内容不是 ggml 模型文件");
    }
    // The last step that can fail, done only after the content check; the new name appears with
    // the whole file behind it.
    fs::rename(temporary.path(), target, error);
    if (error) fail_download(file_name, url, directory, "无法保存模型文件（" + error.message() + "）");
    // Only after a successful rename, so that a failed one still has its temporary file removed.
    temporary.release();
    log("[transcribe] 模型已保存：" + path_to_utf8(target));
    return target;
}

}  // namespace reelnote
