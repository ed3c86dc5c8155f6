#include "clipwell/acquisition/extractor_choice.h"

#include <chrono>
#include <map>
#include <mutex>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/extractor.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/environment.h"
#include "clipwell/platform/user_paths.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

// A zipapp starts a Python interpreter first; on a slow disk that takes a few seconds, never half a minute.
constexpr std::chrono::seconds VERSION_ANSWER_LIMIT{30};

// What an executable answered to --version, remembered with the file's time and size so that a file replaced
// since (an update, in this process or another) is asked again.
struct VersionMemo {
    fs::file_time_type written{};
    std::uintmax_t size = 0;
    std::optional<std::string> version;
};

std::optional<std::string> remembered_version(const fs::path& executable) {
    static std::mutex mutex;
    static std::map<fs::path, VersionMemo> memos;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(executable, error);
    const fs::path& key = error ? executable : resolved;
    const fs::file_time_type written = fs::last_write_time(key, error);
    const std::uintmax_t size = error ? 0 : fs::file_size(key, error);
    {
        const std::lock_guard lock(mutex);
        const auto found = memos.find(key);
        if (found != memos.end() && found->second.written == written && found->second.size == size) {
            return found->second.version;
        }
    }
    std::optional<std::string> version = extractor_version(executable);
    const std::lock_guard lock(mutex);
    memos[key] = VersionMemo{written, size, version};
    return version;
}

}  // namespace

std::optional<fs::path> own_extractor_directory() {
    const auto data = platform::program_user_data_directory();
    if (!data) return std::nullopt;
    return *data / "extractor";
}

std::string extractor_file_name() {
#ifdef _WIN32
    return "yt-dlp.exe";
#else
    return "yt-dlp";
#endif
}

std::optional<ExtractorChoice> choose_extractor() {
    const std::string configured = platform::environment_variable(EXTRACTOR_EXECUTABLE_ENV).value_or("");
    if (!configured.empty()) {
        // The user asked for that one: a missing file there is not replaced by another extractor.
        if (auto executable = find_executable(configured))
            return ExtractorChoice{*executable, ExtractorSource::environment};
        return std::nullopt;
    }
    if (const auto directory = own_extractor_directory()) {
        const fs::path own = *directory / extractor_file_name();
        std::error_code error;
        if (fs::is_regular_file(own, error) && remembered_version(own))
            return ExtractorChoice{own, ExtractorSource::own_copy};
    }
    if (auto executable = find_executable("yt-dlp"))
        return ExtractorChoice{*executable, ExtractorSource::system};
    return std::nullopt;
}

std::optional<std::string> extractor_version(const fs::path& executable) {
    ChildProcessSpec spec;
    spec.arguments = {path_to_utf8(executable), "--version"};
    const auto deadline = std::chrono::steady_clock::now() + VERSION_ANSWER_LIMIT;
    spec.cancel_check = [deadline] { return std::chrono::steady_clock::now() > deadline; };
    try {
        const ChildProcessResult result = run_child_process(spec);
        if (!result.succeeded()) return std::nullopt;
        const std::string answer = strip(result.stdout_text);
        // The version is the answer's first line; anything else is not an extractor answering.
        if (answer.empty() || answer.find('\n') != std::string::npos || answer.size() > 64)
            return std::nullopt;
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;  // cannot be started, or hangs: not a working extractor
    }
}

std::optional<std::string> current_extractor_version() {
    const std::optional<ExtractorChoice> choice = choose_extractor();
    return choice ? remembered_version(choice->executable) : std::nullopt;
}

std::string extractor_source_label(ExtractorSource source) {
    switch (source) {
        case ExtractorSource::environment:
            return "环境变量 CLIPWELL_YTDLP 指定";
        case ExtractorSource::own_copy:
            return "本程序自带（已更新）";
        case ExtractorSource::system:
            return "系统安装";
    }
    return "";
}

}  // namespace clipwell
