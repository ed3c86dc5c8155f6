#pragma once

#include "clipwell/download_service/download_service.h"

// How progress statuses become the window's percent and label, for tests of single statuses.
namespace clipwell::download_service::detail {

// The Chinese label the window shows for one progress status of the item `title`.
std::string _download_label(const clipwell::ProgressStatus& status, const std::string& title);

// Whole-number percentage of one progress status (halves to even, clamped to 0..100).
int _percent(const clipwell::ProgressStatus& status);

}  // namespace clipwell::download_service::detail
