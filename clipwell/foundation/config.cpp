#include "clipwell/foundation/config.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/dotenv.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/url.h"
#include "clipwell/foundation/yaml_values.h"
#include "clipwell/platform/environment.h"

namespace clipwell {

namespace {

bool is_empty_top_level(const Json& data) {
    return data.is_null() || (data.is_boolean() && !data.get<bool>()) ||
           (data.is_number() && data.get<double>() == 0.0) ||
           (data.is_string() && data.get<std::string>().empty()) || (data.is_array() && data.empty());
}

// Text form of a value given for a text setting. Null (an empty value) leaves the default in place.
std::string as_text(const Json& value, const std::string& fallback) {
    return value.is_null() ? fallback : json_text(value);
}

std::string text_field(const Json& data, const char* key, const std::string& fallback) {
    const auto it = data.find(key);
    return it == data.end() ? fallback : as_text(*it, fallback);
}

// A value beyond the setting's 64-bit range, or no finite number at all, ends loading in the program's words:
// converting it would be undefined behaviour, and the user must learn which setting to correct.
long long whole_number(const Json& value) {
    const auto out_of_range = [](const std::string& shown) {
        return ClipwellError("配置项 default_images 超出整数范围：" + shown);
    };
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            throw ClipwellError("配置项 default_images 必须是有限的数值：" + format_float(number));
        const double whole = std::trunc(number);
        // -2^63 is exact as a double, 2^63 is the first value beyond the range.
        if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
            throw out_of_range(format_float(number));
        return static_cast<long long>(whole);
    }
    static const Regex digits(R"([-+]?[0-9]+)");
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const auto begin = text.find_first_not_of(" \t\r\n");
        const auto end = text.find_last_not_of(" \t\r\n");
        const std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
        if (digits.full_match(trimmed)) {
            if (const auto number = parse_int64(trimmed)) return *number;
            throw out_of_range(trimmed);
        }
    }
    throw std::runtime_error("default_images 必须是整数：" + value.dump());
}

// The whole of "host[:port]" must name this machine: no user part, nothing after an IPv6 address's bracket
// that another parser might read as the host.
bool is_loopback_netloc(std::string netloc) {
    for (char& c : netloc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto colon = netloc.rfind(':');
    if (colon != std::string::npos && netloc.find(']', colon) == std::string::npos &&
        netloc.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        netloc.erase(colon);
    }
    return netloc == "[::1]" || (netloc != "::1" && is_loopback_host(netloc));
}

}  // namespace

std::string default_text_base_url() {
    // A bare host is reached over HTTPS; a whole origin (scheme included) is taken as written, which is how a
    // local gateway or a test's loopback model is named.
    const std::string host =
        platform::environment_setting("CLIPWELL_MODEL_SERVICE_HOST", DEFAULT_MODEL_SERVICE_HOST);
    const std::string origin = host.find("://") == std::string::npos ? "https://" + host : host;
    // Every request carries the key; in plain HTTP only a loopback service may receive it.
    const UrlParts parts = split_url(origin);
    if (parts.scheme == "http" && !is_loopback_netloc(parts.netloc)) {
        throw ClipwellError(
            "CLIPWELL_MODEL_SERVICE_HOST 的地址 " + host +
            " 用的是明文 HTTP，密钥会不加密地发出。只有本机地址（127.0.0.0/8、::1、localhost）"
            "可以用 http://，其他地址请改用 https://。");
    }
    return origin + COMPATIBLE_MODE_PATH;
}

namespace {

// The settings object of config.yaml; a missing or empty file gives an empty one.
Json read_config_file(const std::filesystem::path& path) {
    std::error_code exists_error;
    if (!std::filesystem::exists(path, exists_error)) return Json::object();
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const OsError& error) {
        throw ClipwellError("无法读取配置文件 " + path_to_utf8(path) + "：" + file_error_reason(error.code()),
                            std::current_exception());
    }
    Json parsed;
    try {
        parsed = parse_yaml(text);
    } catch (const std::runtime_error& error) {
        throw ClipwellError("配置文件不是有效的 YAML：" + path_to_utf8(path) + "（" + error.what() + "）",
                            std::current_exception());
    }
    if (parsed.is_object()) return parsed;
    if (!is_empty_top_level(parsed)) throw ClipwellError("配置文件必须是 YAML 对象：" + path_to_utf8(path));
    return Json::object();
}

}  // namespace

std::string Config::text_base_url() const {
    if (workspace_id.empty()) return default_text_base_url();
    return "https://" + workspace_id + "." + region + "." +
           platform::environment_setting("CLIPWELL_MODEL_WORKSPACE_DOMAIN", DEFAULT_MODEL_WORKSPACE_DOMAIN) +
           COMPATIBLE_MODE_PATH;
}

Config load_config(const std::filesystem::path& path) {
    return load_config(path, path.parent_path() / ".env");
}

Config load_config(const std::filesystem::path& path, const std::filesystem::path& dotenv) {
    try {
        load_dotenv(dotenv);
    } catch (const OsError& error) {
        throw ClipwellError("无法读取 " + path_to_utf8(dotenv) + "：" + file_error_reason(error.code()),
                            std::current_exception());
    }
    const Json data = read_config_file(path);

    double crop = 0.25;
    if (const auto it = data.find("screenshot_crop_bottom"); it != data.end()) {
        if (!it->is_number()) throw ClipwellError("截图裁剪比例必须是 0.0 到 0.49 之间的数值。");
        crop = it->get<double>();
        // NaN compares false both ways, so it is refused explicitly rather than slipping through the range.
        if (std::isnan(crop) || crop < 0.0 || crop > 0.49) {
            throw ClipwellError("截图裁剪比例必须在 0.0 到 0.49 之间。");
        }
    }

    const Config defaults;
    Config config;
    config.api_key = platform::environment_variable("DASHSCOPE_API_KEY")
                         .value_or(text_field(data, "api_key", defaults.api_key));
    config.workspace_id = platform::environment_variable("DASHSCOPE_WORKSPACE_ID")
                              .value_or(text_field(data, "workspace_id", defaults.workspace_id));
    config.region = text_field(data, "region", defaults.region);
    std::optional<std::string> proxy = platform::environment_variable("PROXY");
    if (!proxy) {
        if (const auto it = data.find("proxy"); it != data.end() && !it->is_null()) proxy = as_text(*it, "");
    }
    config.proxy = proxy && !proxy->empty() ? proxy : std::nullopt;
    config.article_model = text_field(data, "article_model", defaults.article_model);
    config.image_model = text_field(data, "image_model", defaults.image_model);
    config.image_size = text_field(data, "image_size", defaults.image_size);
    config.whisper_model = text_field(data, "whisper_model", defaults.whisper_model);
    config.whisper_device = text_field(data, "whisper_device", defaults.whisper_device);
    config.whisper_compute_type = text_field(data, "whisper_compute_type", defaults.whisper_compute_type);
    config.default_category = text_field(data, "default_category", defaults.default_category);
    if (const auto it = data.find("default_images"); it != data.end())
        config.default_images = whole_number(*it);
    config.style_suffix = text_field(data, "style_suffix", defaults.style_suffix);
    config.output_dir = text_field(data, "output_dir", defaults.output_dir);
    config.screenshot_crop_bottom = crop;
    return config;
}

std::optional<std::string> resolve_proxy(const std::optional<std::string>& cli_proxy, const Config& config) {
    if (!cli_proxy) return config.proxy;
    if (cli_proxy->empty()) return std::nullopt;
    return cli_proxy;
}

}  // namespace clipwell
