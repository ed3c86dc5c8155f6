#pragma once

#include <ostream>

#include "clipwell/foundation/errors.h"

// --update-extractor of the command lines: the same update as the window's "更新下载组件".
namespace clipwell {

inline constexpr const char* UPDATE_EXTRACTOR_FLAG = "--update-extractor";
inline constexpr const char* UPDATE_EXTRACTOR_HELP = "更新下载组件（yt-dlp）到最新的正式版本后退出";

// Whether the command line asks for the update (so that the other arguments it requires may be missing).
bool asks_for_extractor_update(int argc, const char* const* argv);

// Updates the own copy from the configured release host with the pinned key: the steps and the download's
// progress on `out`, a failure on `err` → 0 updated or already current, 1 failed, 130 cancelled.
int run_extractor_update_command(std::ostream& out, std::ostream& err, const CancellationCheck& cancel_check);

}  // namespace clipwell
