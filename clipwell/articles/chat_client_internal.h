#pragma once

#include "clipwell/articles/chat_client.h"

namespace clipwell {

// A client for config.text_base_url(); refuses an empty API key before any network access.
ChatClient _create_chat_client(const Config& config);

// The trimmed text at choices[0].message.content. Failures on the way raise "调用文章模型失败：{error}"; an
// empty or non-text content raises "文章模型返回了空内容。". Cancellation passes unchanged.
std::string _chat_content(ChatClient& client, const ChatRequest& request,
                          const CancellationCheck& cancel_check = {});

}  // namespace clipwell
