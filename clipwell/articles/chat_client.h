#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"

// The chat-completions client of the hosted model service, as article generation uses it: one client (and one
// kept-alive connection) serves every request of one polishing run.
namespace clipwell {

// A model's non-streamed answer arrives whole once it is finished, which for a long transcript can take
// minutes; the read time-out only gives up on a connection that has been silent for this long.
inline constexpr std::chrono::seconds CHAT_CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds CHAT_READ_TIMEOUT{300};

// Told while a request waits for the model's answer (several times a second, with the time waited so far) and
// once more when the request has ended, answered or not (`finished`); `label` is the request's.
using ChatWaitObserver =
    std::function<void(const std::string& label, std::chrono::milliseconds waited, bool finished)>;

struct ChatMessage {
    std::string role = {};  // "system" or "user"
    std::string content = {};
};

struct ChatRequest {
    std::string model = {};
    std::vector<ChatMessage> messages = {};
    double temperature = 0;
    Json response_format = Json{{"type", "json_object"}};
    // Fields added to the top level of the body, beside the standard ones.
    Json extra_body = Json{{"enable_thinking", false}};
    // What the request is for ("polish", "format"), as a wait observer reports it; never sent.
    std::string label = {};
};

// The JSON body of a request, fields in the order model, messages, temperature, response_format, extra
// fields.
std::string chat_request_body(const ChatRequest& request);

class ChatClient {
  public:
    ChatClient(std::string base_url, std::string api_key);
    ~ChatClient();
    ChatClient(ChatClient&&) noexcept;
    ChatClient& operator=(ChatClient&&) noexcept;

    // POSTs the request to {base_url}/chat/completions and returns the answer as JSON. Failures are the HTTP
    // layer's (with a status error carrying the service's answer); `cancel_check` ends a waiting request with
    // DownloadCancelled. No error text carries the API key.
    Json complete(const ChatRequest& request, const CancellationCheck& cancel_check = {});

    const std::string& base_url() const;

    // Every later request reports its waiting to `observer` (absent: to nobody).
    void set_wait_observer(ChatWaitObserver observer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace clipwell
