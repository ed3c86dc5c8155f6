#pragma once

#include <string>
#include <string_view>

namespace reelnote {

// What a user reads when the extractor fails: `prefix` (such as "读取视频信息失败："), then, for the common
// classes of failure, a Chinese reason and what to do; otherwise the extractor's text without the advice it
// addresses to its own developers (report the bug, update the tool). The original text stays the error's cause.
std::string extractor_failure_message(std::string_view prefix, std::string_view extractor_text);

// `extractor_text` without the sentences meant for the extractor's developers.
std::string without_developer_advice(std::string_view extractor_text);

}  // namespace reelnote
