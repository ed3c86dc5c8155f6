#pragma once

#include "download_service/download_service.h"

// How progress statuses become the window's percent and label, for tests of single statuses.
namespace download_service::detail {

// The Chinese label the window shows for one progress status of the item `title`.
std::string _download_label(const reelnote::ProgressStatus& status, const std::string& title);

// Whole-number percentage of one progress status (halves to even, clamped to 0..100).
int _percent(const reelnote::ProgressStatus& status);

}  // namespace download_service::detail
