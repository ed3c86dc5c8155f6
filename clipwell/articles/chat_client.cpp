#include "clipwell/articles/chat_client.h"
#include "clipwell/articles/chat_client_internal.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include "clipwell/articles/answer_json.h"
#include "clipwell/articles/key_masking.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/text.h"
#include "clipwell/net/http_session.h"

namespace clipwell {

namespace {

// How much of a failing service's own answer a message quotes.
constexpr std::size_t QUOTED_ANSWER_MAX_CHARS = 500;

// 0 is sent as 0, not 0.0, as clients of this protocol usually write it.
Json number(double value) {
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::string failure_text(const std::exception& error) {
    // The library's own text stays, as the cause, after the reason in the user's words.
    if (const auto* transport = dynamic_cast<const HttpTransportError*>(&error)) {
        return transport->reason() + "（" + transport->what() + "）";
    }
    std::string text = error.what();
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&error)) {
        if (status->status() < 400) {
            return "服务要求把请求转向别处（HTTP " + std::to_string(status->status()) +
                   "），为免密钥被带往别的地址，文章模型的请求不跟随转向。";
        }
        const std::string answer = strip(status->body());
        if (!answer.empty()) {
            text += ": " + (is_valid_utf8(answer) ? code_point_prefix(answer, QUOTED_ANSWER_MAX_CHARS)
                                                  : std::string("(an answer that is not UTF-8 text)"));
        }
    }
    return text;
}

const Json& message_content(const Json& answer) {
    if (!answer.is_object()) throw std::runtime_error("回答不是 JSON 对象");
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) {
        throw std::runtime_error("回答中没有 choices");
    }
    const Json& choice = choices->front();
    const auto message = choice.is_object() ? choice.find("message") : choice.end();
    if (!choice.is_object() || message == choice.end() || !message->is_object()) {
        throw std::runtime_error("回答的第一个 choice 没有 message");
    }
    static const Json missing;
    const auto content = message->find("content");
    return content == message->end() ? missing : *content;
}

}  // namespace

std::string chat_request_body(const ChatRequest& request) {
    Json messages = Json::array();
    for (const auto& message : request.messages)
        messages.push_back({{"role", message.role}, {"content", message.content}});
    Json body = {{"model", request.model},
                 {"messages", std::move(messages)},
                 {"temperature", number(request.temperature)},
                 {"response_format", request.response_format}};
    if (request.extra_body.is_object()) {
        for (const auto& [key, value] : request.extra_body.items()) body[key] = value;
    }
    return body.dump(-1, ' ', false, Json::error_handler_t::strict);
}

struct ChatClient::Impl {
    std::string base_url;
    std::string api_key;
    // The check of the request in flight; the session asks it through the forwarder set up below.
    CancellationCheck cancel_check;
    ChatWaitObserver wait_observer;
    std::string label;  // of the request in flight
    // When the request in flight was sent; absent between requests.
    std::optional<std::chrono::steady_clock::time_point> sent;
    std::unique_ptr<HttpSession> session;

    std::chrono::milliseconds waited() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     *sent);
    }
};

ChatClient::ChatClient(std::string base_url, std::string api_key) : impl_(std::make_unique<Impl>()) {
    while (base_url.ends_with('/')) base_url.pop_back();
    impl_->base_url = std::move(base_url);
    impl_->api_key = std::move(api_key);
    HttpSessionSettings settings;
    settings.connect_timeout = CHAT_CONNECT_TIMEOUT;
    settings.read_timeout = CHAT_READ_TIMEOUT;
    // The request carries the key; it goes to the configured service and nowhere else.
    settings.follow_redirects = false;
    // The session asks this between short waits for the answer, which is also when a waiting request reports.
    settings.cancel_check = [impl = impl_.get()] {
        if (impl->wait_observer && impl->sent) impl->wait_observer(impl->label, impl->waited(), false);
        return impl->cancel_check && impl->cancel_check();
    };
    impl_->session = std::make_unique<HttpSession>(std::move(settings));
}

ChatClient::~ChatClient() = default;
ChatClient::ChatClient(ChatClient&&) noexcept = default;
ChatClient& ChatClient::operator=(ChatClient&&) noexcept = default;

const std::string& ChatClient::base_url() const {
    return impl_->base_url;
}

void ChatClient::set_wait_observer(ChatWaitObserver observer) {
    impl_->wait_observer = std::move(observer);
}

Json ChatClient::complete(const ChatRequest& request, const CancellationCheck& cancel_check) {
    struct ScopedRequest {
        Impl& impl;
        ~ScopedRequest() {
            if (impl.wait_observer && impl.sent) impl.wait_observer(impl.label, impl.waited(), true);
            impl.sent.reset();
            impl.cancel_check = nullptr;
        }
    } scoped{*impl_};
    impl_->cancel_check = cancel_check;
    impl_->label = request.label;
    impl_->sent = std::chrono::steady_clock::now();
    // A gateway may echo the request, headers and all, in its error answer or in an answer that is no JSON.
    // The failures are thrown anew with the key taken out of their texts, in every form it may come back in,
    // and without links to the originals, so that no text of the chain can carry it.
    try {
        const std::string answer =
            impl_->session->post_json(impl_->base_url + "/chat/completions", chat_request_body(request),
                                      {"Authorization: Bearer " + impl_->api_key});
        return parse_json_limited(answer);
    } catch (const ClipwellError&) {
        throw;  // the session's own texts (cancellation, size limit) quote nothing of the exchange
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const HttpStatusError& error) {
        throw HttpStatusError(error.status(), without_key(error.body(), impl_->api_key));
    } catch (const HttpTransportError& error) {
        throw HttpTransportError(error.reason(), without_key(error.what(), impl_->api_key), error.failure());
    } catch (const std::exception& error) {
        throw std::runtime_error(without_key(error.what(), impl_->api_key));
    }
}

ChatClient _create_chat_client(const Config& config) {
    if (config.api_key.empty()) throw ClipwellError("缺少 DASHSCOPE_API_KEY，请在 .env 中配置。");
    return ChatClient(config.text_base_url(), config.api_key);
}

std::string _chat_content(ChatClient& client, const ChatRequest& request,
                          const CancellationCheck& cancel_check) {
    Json content;
    try {
        content = message_content(client.complete(request, cancel_check));
    } catch (const DownloadCancelled&) {
        throw;
    } catch (const std::exception& error) {
        throw ClipwellError("调用文章模型失败：" + failure_text(error), std::current_exception());
    }
    if (!content.is_string() || is_blank(content.get_ref<const std::string&>())) {
        throw ClipwellError("文章模型返回了空内容。");
    }
    return strip(content.get_ref<const std::string&>());
}

}  // namespace clipwell
