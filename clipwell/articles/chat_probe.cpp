/*
 * Sends one tiny completion request and turns whatever happens into an outcome plus a Chinese
 * sentence telling the user what to do next. A blank key ends the probe at once; otherwise the
 * client runs under a check that joins the caller's cancellation with a deadline. A normal return
 * counts as success, a stopped request is told apart as timeout or cancellation by two flags, and
 * other standard exceptions are sorted by the HTTP status or transport failure in their chain. The
 * helpers ahead of the probe only build results and wording.
 */
#include "clipwell/articles/chat_probe.h"

#include <optional>

#include "clipwell/articles/chat_client_internal.h"
#include "clipwell/foundation/text.h"
#include "clipwell/net/http_session.h"

namespace clipwell {

namespace {

ChatProbeResult key_refused(long status) {
    return {ChatProbeOutcome::key_refused,
            "API Key 被拒绝（HTTP " + std::to_string(status) +
                "）。请检查密钥是否复制完整、是否仍然有效；填写了工作空间 ID 时，密钥必须属于这个工作空间。"};
}

ChatProbeResult unreachable(const std::string& base_url, const std::string& reason) {
    return {ChatProbeOutcome::unreachable,
            "无法连接到模型服务 " + base_url + "：" + reason + "。请检查网络连接和工作空间 ID，稍后再试。"};
}

// The verification fails before anything is sent, so the key has not left the machine.
ChatProbeResult untrusted(const std::string& base_url) {
    return {ChatProbeOutcome::untrusted_certificate,
            "模型服务 " + base_url +
                " 的证书不受信任，密钥没有发出。请检查电脑的日期和时间；"
                "公司网络或安全软件替换了证书时，请联系网络管理员。"};
}

// An empty result means this kind of failure has no advice of its own; classify then goes on along
// the chain or falls back to its general message.
std::optional<ChatProbeResult> transport_result(const HttpTransportError& error,
                                                const std::string& base_url) {
    switch (error.failure()) {
        case TransportFailure::refused:
        case TransportFailure::name_not_resolved:
        case TransportFailure::timed_out:
            return unreachable(base_url, error.reason());
        case TransportFailure::untrusted_certificate:
            return untrusted(base_url);
        case TransportFailure::other:
            break;
    }
    return std::nullopt;
}

// What a refusal by status means and what to do about it; the service's own words go to the details.
std::string status_advice(long status) {
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    // 401 and 403 do not arrive here, as classify turns them into key_refused first. A 503 falls
    // through to the 5xx test, a 418 to the general sentence at the end.
    if (status == 400)
        return "模型服务拒绝了这个请求" + code + "。请检查模型名称是否填写正确、这个 API Key 能否使用它。";
    if (status == 404) return "模型服务找不到这个模型" + code + "。请检查模型名称和工作空间 ID。";
    if (status == 429) {
        return "模型服务暂时不接受更多请求" + code +
               "，可能是请求太频繁或额度已用完。请稍后再试，或检查账户额度。";
    }
    if (status >= 500) return "模型服务暂时出错" + code + "。请稍后再试。";
    return "连接测试没有通过" + code + "。请检查模型名称、工作空间 ID 和 API Key。";
}

// The chat client wraps what the HTTP layer raised; the outcome follows the status or the transport failure
// found in the chain, and anything else is told in general words with the wrapper's text as the details.
ChatProbeResult classify(const std::exception_ptr& error, const std::string& base_url) {
    std::optional<ChatProbeResult> found;
    walk_error_chain(error, [&](const std::exception& link) {
        // The first link that yields a result wins. A transport failure of kind `other` leaves
        // `found` empty, so a later link can still decide.
        if (found) return;
        if (const auto* status = dynamic_cast<const HttpStatusError*>(&link)) {
            found = status->status() == 401 || status->status() == 403
                        ? key_refused(status->status())
                        : ChatProbeResult{ChatProbeOutcome::failed, status_advice(status->status())};
        } else if (const auto* transport = dynamic_cast<const HttpTransportError*>(&link)) {
            found = transport_result(*transport, base_url);
        }
    });
    ChatProbeResult result =
        found ? *found
              : ChatProbeResult{
                    ChatProbeOutcome::failed,
                    "连接测试没有通过。请检查服务地址、模型名称和 API Key；服务或网络的原话见详细信息。"};
    result.details = error_message(error);
    return result;
}

// The request the probe sends: one user line, a few answer tokens at most.
ChatRequest _probe_request(const std::string& model) {
    return {.model = model,
            .messages = {{"user", "连接测试：请只回答 JSON {\"ok\":true}"}},
            .temperature = 0,
            .extra_body = Json{{"enable_thinking", false}, {"max_tokens", 16}},
            .label = "probe"};
}

}  // namespace

ChatProbeResult probe_chat_service(const Config& config, const CancellationCheck& cancel_check,
                                   std::chrono::milliseconds timeout) {
    // _create_chat_client refuses an empty key too, but by an exception that would end up as
    // `failed`; testing here gives the missing key its own outcome.
    if (is_blank(config.api_key)) {
        return {ChatProbeOutcome::missing_key, "请先填写 API Key，再测试连接。"};
    }
    // The steady clock keeps the limit right when the system time changes. Creating the client
    // already counts against it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool cancelled = false;
    bool timed_out = false;
    // Both reasons to stop surface as the same DownloadCancelled, so each sets its own flag. The
    // caller is asked first: when both hold at one poll, the stop counts as a cancellation. The
    // deadline takes effect only when the client polls this check.
    const CancellationCheck check = [&] {
        if (cancel_check && cancel_check()) return cancelled = true;
        if (std::chrono::steady_clock::now() >= deadline) return timed_out = true;
        return false;
    };
    // Declared outside the try block so that the handlers can name the service.
    std::string base_url;
    try {
        base_url = config.text_base_url();
        ChatClient client = _create_chat_client(config);
        // The text is ignored: an empty or non-text answer throws, so returning at all is the
        // proof.
        _chat_content(client, _probe_request(config.article_model), check);
    } catch (const DownloadCancelled&) {
        if (!cancelled && timed_out) {
            // Rounded up to whole seconds: 30000 ms gives 30, and 1500 ms gives 2499 / 1000 = 2.
            return unreachable(base_url, std::to_string((timeout.count() + 999) / 1000) + " 秒内没有回答");
        }
        return {ChatProbeOutcome::cancelled, "已取消连接测试。"};
    } catch (const std::exception&) {
        return classify(std::current_exception(), base_url);
    }
    return {ChatProbeOutcome::works,
            "连接成功：服务接受了这个 API Key，模型 " + config.article_model + " 可以使用。"};
}

}  // namespace clipwell
