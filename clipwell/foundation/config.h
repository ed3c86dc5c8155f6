#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace clipwell {

// Public endpoints of the hosted model service. Deployments may point elsewhere through the environment
// (or the .env file): CLIPWELL_MODEL_SERVICE_HOST (a host, or a whole origin such as http://127.0.0.1:8080)
// and CLIPWELL_MODEL_WORKSPACE_DOMAIN.
inline constexpr const char* DEFAULT_MODEL_SERVICE_HOST = "dashscope.aliyuncs.com";
inline constexpr const char* DEFAULT_MODEL_WORKSPACE_DOMAIN = "maas.aliyuncs.com";
inline constexpr const char* COMPATIBLE_MODE_PATH = "/compatible-mode/v1";

// The default compatible-mode endpoint, built from the configured (or default) public host. A plain http://
// origin is refused (ClipwellError) unless its host is a loopback address.
std::string default_text_base_url();

// Settings of the article builder; immutable once loaded.
struct Config {
    std::string api_key = "";
    std::string workspace_id = "";
    std::string region = "cn-beijing";
    std::optional<std::string> proxy = std::nullopt;
    std::string article_model = "qwen3.7-plus";
    std::string image_model = "qwen-image-2.0-pro";
    std::string image_size = "2688*1536";
    std::string whisper_model = "large-v3-turbo";
    std::string whisper_device = "cuda";
    std::string whisper_compute_type = "int8_float16";
    std::string default_category = "视频笔记";
    long long default_images = 0;
    std::string style_suffix = "扁平插画、简洁、科技感、浅色系、无文字水印";
    std::string output_dir = "output";
    double screenshot_crop_bottom = 0.25;

    // The chat-completions endpoint: the public one, or the workspace's own when a workspace id is set.
    std::string text_base_url() const;
};

// Reads `path` (config.yaml; it need not exist) after adding `dotenv` (a .env file; it need not exist either)
// to the environment; the variables DASHSCOPE_API_KEY, DASHSCOPE_WORKSPACE_ID and PROXY override the file
// when defined.
Config load_config(const std::filesystem::path& path, const std::filesystem::path& dotenv);
// The same with the .env beside `path`.
Config load_config(const std::filesystem::path& path);

// An absent command-line proxy defers to the configuration; an empty one switches the proxy off.
std::optional<std::string> resolve_proxy(const std::optional<std::string>& cli_proxy, const Config& config);

}  // namespace clipwell
