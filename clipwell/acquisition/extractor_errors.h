#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clipwell {

// What a user reads when the extractor fails: `prefix` (such as "读取视频信息失败："), then, for the common
// classes of failure, a Chinese reason and what to do; otherwise the extractor's text without the advice it
// addresses to its own developers (report the bug, update the tool). The original text stays the error's
// cause. `old_extractor_hint` (extractor_age.h) is added when the failure is one that an outdated extractor
// typically gives: an unsupported address, a page it cannot read, 403/412, a demand for login or fresh
// cookies.
std::string extractor_failure_message(std::string_view prefix, std::string_view extractor_text,
                                      const std::optional<std::string>& old_extractor_hint = std::nullopt);

// `extractor_text` without the sentences meant for the extractor's developers.
std::string without_developer_advice(std::string_view extractor_text);

}  // namespace clipwell
