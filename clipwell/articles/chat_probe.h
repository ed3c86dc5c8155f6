#pragma once

#include <chrono>
#include <string>

#include "clipwell/articles/chat_client.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"

// One small request to the chat service, to learn before a long article run whether the key, the model and
// the workspace are accepted, and if not, why.
namespace clipwell {

// A model that answers at all answers a one-line question within this; longer counts as unreachable.
inline constexpr std::chrono::seconds CHAT_PROBE_TIMEOUT{30};

enum class ChatProbeOutcome {
    works,                  // the service answered with a completion
    missing_key,            // no key: nothing was sent
    key_refused,            // HTTP 401 or 403
    unreachable,            // refused, unknown host name, timed out
    untrusted_certificate,  // TLS verification failed
    cancelled,              // the cancellation check ended the request
    failed,                 // anything else; the message says what
};

struct ChatProbeResult {
    ChatProbeOutcome outcome = ChatProbeOutcome::failed;
    std::string message = {};  // Chinese, for the user, never carrying the key
    std::string details = {};  // the service's or the library's own words, when there are any; never the key
};

// Asks config.article_model one short question at config.text_base_url() with config.api_key (and its
// workspace). Never throws for what the service or the network does; `cancel_check` ends a waiting request
// within a fraction of a second.
ChatProbeResult probe_chat_service(const Config& config, const CancellationCheck& cancel_check = {},
                                   std::chrono::milliseconds timeout = CHAT_PROBE_TIMEOUT);

}  // namespace clipwell
