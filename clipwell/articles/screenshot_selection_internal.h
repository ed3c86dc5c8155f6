#pragma once

#include "clipwell/articles/screenshot_selection.h"

namespace clipwell {

// The moments read for `target`: each offset added, then raised to 0 and lowered to `duration`.
std::array<double, SCREENSHOT_OFFSETS.size()> _screenshot_requests(double target, double duration);

}  // namespace clipwell
