#pragma once

#include "clipwell/foundation/errors.h"

namespace clipwell {

// Throws DownloadCancelled when `cancel_check` says stop; long loops call it between and inside their steps.
void _raise_if_cancelled(const CancellationCheck& cancel_check);

}  // namespace clipwell
