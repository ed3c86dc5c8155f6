#include "download_collection/acquisition_bridge.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/text.h"

namespace download_collection {

namespace {

bool is_executable(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool program_found(const std::string& program) {
    if (program.find('/') != std::string::npos) return is_executable(program);
    const char* search_path = std::getenv("PATH");
    std::string_view rest = search_path == nullptr ? "/usr/bin:/bin" : search_path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (is_executable(std::filesystem::path(directory.empty() ? "." : std::string(directory)) /
                          program)) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Wiring point: these stand in for reelnote's acquisition subsystem until it is linked here.
AcquisitionBridge make_default_bridge() {
    AcquisitionBridge bridge;
    // Stand-in for normalize_video_url: only trims the text.
    bridge.normalize_video_url = [](const std::string& text) { return reelnote::strip(text); };
    // Stand-in for extract_video_metadata(address, proxy, cookies_from_browser)["source_id"].
    bridge.read_video_source_id = [](const std::string&, const std::optional<std::string>&,
                                     const std::optional<std::string>&) -> std::string {
        throw std::logic_error("video metadata reading is not connected to download_collection");
    };
    // Stand-in for the extractor's missing-component check.
    bridge.ensure_extractor_available = [] {
        if (!program_found(extractor_program())) {
            throw reelnote::ReelnoteError("找不到下载组件 yt-dlp；请先安装本程序所需的组件后重试。");
        }
    };
    return bridge;
}

}  // namespace

AcquisitionBridge& acquisition_bridge() {
    static AcquisitionBridge bridge = make_default_bridge();
    return bridge;
}

std::string extractor_program() {
    const char* value = std::getenv("CLIPWELL_YTDLP");
    if (value != nullptr && !reelnote::is_blank(value)) return value;
    return "yt-dlp";
}

}  // namespace download_collection
