#pragma once

#include <exception>

#include "clipwell/foundation/errors.h"

// Stopping a transfer from inside libcurl's callbacks, which must never let an exception pass through
// libcurl's C frames: a callback notes why the transfer has to end, and the request raises it once libcurl
// has returned.
namespace clipwell {

struct TransferStop {
    const CancellationCheck* cancel_check = nullptr;
    bool cancelled = false;
    std::exception_ptr failure;  // thrown by the check or by another callback

    // True when the transfer must end now; asks the cancellation check unless that is already decided.
    bool should_stop() noexcept {
        if (cancelled || failure) return true;
        if (cancel_check == nullptr || !*cancel_check) return false;
        try {
            cancelled = (*cancel_check)();
        } catch (...) {
            failure = std::current_exception();
        }
        return cancelled || failure;
    }

    // The exception a callback noted, else DownloadCancelled when the check said so; nothing otherwise.
    void raise_if_stopped() const {
        if (failure) std::rethrow_exception(failure);
        if (cancelled) throw DownloadCancelled();
    }
};

}  // namespace clipwell
