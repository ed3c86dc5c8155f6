#pragma once

#include <ctime>
#include <optional>
#include <string>

// How old the extractor in use is. Video sites change their pages often; an extractor a couple of months old
// is the usual reason why reading a page that worked last month fails now.
namespace clipwell {

// Older than this, a failure that an old extractor typically gives comes with the advice to update it.
inline constexpr int OLD_EXTRACTOR_DAYS = 60;

// Days from the release date a version names ("2023.03.04", "2025.01.15.232020") to the local date of `now`;
// absent for a version that names no date.
std::optional<int> extractor_age_days(const std::string& version, std::time_t now);

// "下载组件版本 X 已有 N 天未更新，可在设置中点击“更新下载组件”后重试。"
std::string old_extractor_hint(const std::string& version, int days);

// The hint for the extractor in use when it is older than OLD_EXTRACTOR_DAYS at `now`, else absent.
std::optional<std::string> current_old_extractor_hint(std::time_t now = std::time(nullptr));

// Whether a message shown to the user carries the hint, so that the window offers the update beside it.
bool mentions_extractor_update(const std::string& message);

}  // namespace clipwell
