#include "clipwell/collection/clients.h"
#include "clipwell/collection/clients_internal.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/collection/form_encode.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/text.h"

namespace clipwell::collection {

using detail::_validate_api_response;
using detail::_validate_bilibili_api_response;

using clipwell::ClipwellError;

namespace {

bool is_numeric_zero(const Json& value) {
    if (value.is_boolean()) return !value.get<bool>();
    return value.is_number() && value.get<double>() == 0.0;
}

const Json& validate_answer(const Json& value, const char* code_key,
                            std::initializer_list<const char*> message_keys, const char* not_an_object,
                            const std::string& error_prefix) {
    if (!value.is_object()) throw ClipwellError(not_an_object);
    const Json* code = field(&value, code_key);
    if (code != nullptr && !code->is_null() && !is_numeric_zero(*code)) {
        const Json* message = nullptr;
        for (const char* key : message_keys) {
            message = first_of({message, field(&value, key)});
        }
        throw ClipwellError(error_prefix + json_text(*code) + "：" +
                            (message ? json_text(*message) : "未知错误"));
    }
    return value;
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

const Json& detail::_validate_api_response(const Json& value) {
    return validate_answer(value, "status_code", {"status_msg", "message"},
                           "抖音合集接口没有返回 JSON 对象。", "抖音合集接口返回错误 ");
}

const Json& detail::_validate_bilibili_api_response(const Json& value) {
    return validate_answer(value, "code", {"message"}, "Bilibili 合集接口没有返回 JSON 对象。",
                           "Bilibili 合集接口返回错误 ");
}

CollectionClient::CollectionClient(std::optional<std::string> proxy,
                                   std::optional<std::string> cookies_from_browser, int retries,
                                   RequestFunction request_function, ClientHooks hooks)
    : proxy_(std::move(proxy)),
      cookies_from_browser_(std::move(cookies_from_browser)),
      retries_(retries),
      request_function_(std::move(request_function)),
      hooks_(std::move(hooks)) {
    if (!hooks_.pause) hooks_.pause = sleep_seconds;
    if (!hooks_.export_browser_cookies)
        hooks_.export_browser_cookies = clipwell::extractor::export_browser_cookies;
}

CollectionClient::~CollectionClient() = default;

void CollectionClient::open() {
    if (state_ != State::created) {
        throw std::logic_error(std::string(client_name()) +
                               (state_ == State::open ? " is already open" : " cannot be reopened"));
    }
    if (!request_function_) {
        clipwell::require_extractor();
        session_ = open_session();
    }
    state_ = State::open;
}

void CollectionClient::close() noexcept {
    session_.reset();
    state_ = State::closed;
}

std::unique_ptr<clipwell::HttpSession> CollectionClient::open_session() const {
    clipwell::HttpSessionSettings settings;
    settings.proxy = proxy_;
    // What a browser sends with a page request, so the APIs answer as they answer the site itself.
    settings.headers = {
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
    };
    for (auto& header : session_headers()) settings.headers.push_back(std::move(header));
    settings.cancel_check = hooks_.cancel_check;
    if (!cookies_from_browser_ || cookies_from_browser_->empty())
        return std::make_unique<clipwell::HttpSession>(settings);

    // A malformed source fails here, before the extractor is asked for anything.
    clipwell::parse_browser_cookie_spec(*cookies_from_browser_);
    // The browser's cookies pass through a folder of the user's alone on their way into the session.
    const clipwell::PrivateTempDir directory("clipwell-cookies-");
    settings.cookie_file = directory.path() / "browser-cookies.txt";
    hooks_.export_browser_cookies(*cookies_from_browser_, *settings.cookie_file);
    return std::make_unique<clipwell::HttpSession>(settings);
}

void CollectionClient::require_session() const {
    if (!session_)
        throw std::logic_error(std::string(client_name()) +
                               " is not open: open it (or hold a ClientScope) before a request");
}

Json CollectionClient::request_json(const std::string& endpoint, const Json& query) {
    if (request_function_) return validate(request_function_(endpoint, query));
    require_session();

    const std::string address = endpoint + "?" + form_encode(query);
    const int attempts = std::max(1, retries_);
    std::exception_ptr last_failure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            const std::string body = session_->get(address);
            if (!clipwell::is_valid_utf8(body)) throw std::runtime_error("接口回答不是 UTF-8 文本");
            Json value = clipwell::parse_json_limited(body);
            validate(value);
            return value;
        } catch (const clipwell::DownloadCancelled&) {
            throw;
        } catch (const std::exception&) {
            last_failure = std::current_exception();
        }
        if (attempt < attempts) hooks_.pause(static_cast<double>(std::min(attempt, 3)));
    }
    throw ClipwellError(failure_prefix() + clipwell::error_message(last_failure), last_failure);
}

void CollectionClient::export_cookies(const std::filesystem::path& target) const {
    if (request_function_) {
        clipwell::write_text_file(target, "");
        return;
    }
    require_session();
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    session_->save_cookies(target);
}

DouyinCollectionClient::DouyinCollectionClient(std::optional<std::string> proxy,
                                               std::optional<std::string> cookies_from_browser, int retries,
                                               RequestFunction request_function, ClientHooks hooks)
    : CollectionClient(std::move(proxy), std::move(cookies_from_browser), retries,
                       std::move(request_function), std::move(hooks)) {}

const Json& DouyinCollectionClient::validate(const Json& value) const {
    return _validate_api_response(value);
}

Json DouyinCollectionClient::video_detail(const std::string& video_id) {
    Json query = Json::object();
    query["aweme_id"] = video_id;
    const Json answer = request_json(douyin_detail_api(), query);
    const Json* detail = field(&answer, "aweme_detail");
    if (detail == nullptr || !detail->is_object() || detail->empty()) {
        throw ClipwellError("抖音没有返回视频详情；请更新 Chrome Cookie 后重试。");
    }
    return *detail;
}

Json DouyinCollectionClient::collection_page(const std::string& collection_id, long long cursor) {
    Json query = Json::object();
    query["mix_id"] = collection_id;
    query["cursor"] = cursor;
    query["count"] = COLLECTION_PAGE_SIZE;
    return request_json(douyin_mix_api(), query);
}

BilibiliCollectionClient::BilibiliCollectionClient(std::optional<std::string> proxy,
                                                   std::optional<std::string> cookies_from_browser,
                                                   int retries, RequestFunction request_function,
                                                   ClientHooks hooks)
    : CollectionClient(std::move(proxy), std::move(cookies_from_browser), retries,
                       std::move(request_function), std::move(hooks)) {}

const Json& BilibiliCollectionClient::validate(const Json& value) const {
    return _validate_bilibili_api_response(value);
}

std::vector<std::string> BilibiliCollectionClient::session_headers() const {
    return {"Referer: " + bilibili_web_origin() + "/"};
}

Json BilibiliCollectionClient::series_info(const std::string& series_id) {
    Json query = Json::object();
    query["series_id"] = series_id;
    return request_json(bilibili_series_api(), query);
}

Json BilibiliCollectionClient::series_page(const std::string& uploader_id, const std::string& series_id,
                                           long long page) {
    Json query = Json::object();
    query["mid"] = uploader_id;
    query["series_id"] = series_id;
    query["only_normal"] = "true";
    query["sort"] = "desc";
    query["pn"] = page;
    query["ps"] = BILIBILI_COLLECTION_PAGE_SIZE;
    return request_json(bilibili_series_archives_api(), query);
}

}  // namespace clipwell::collection
