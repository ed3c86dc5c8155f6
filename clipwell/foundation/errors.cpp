/*
 * Polls for cancellation and reads error chains held as exception_ptr. stored_exception turns a
 * pointer into a readable std::exception and next_link picks the following one; walk_error_chain
 * alternates the two until either yields nothing or an error repeats.
 */
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/errors_internal.h"

#include <unordered_set>

namespace clipwell {

void _raise_if_cancelled(const CancellationCheck& cancel_check) {
    // The first test matters: calling an empty std::function throws bad_function_call.
    if (cancel_check && cancel_check()) {
        throw DownloadCancelled();
    }
}

namespace {

// Rethrowing an exception_ptr hands back the stored object itself, so its address is its identity.
const std::exception* stored_exception(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

// The context counts only when no cause is set, and nested_exception only when ErrorLinks offers
// neither. A null result ends the walk.
std::exception_ptr next_link(const std::exception& error) {
    if (const auto* links = dynamic_cast<const ErrorLinks*>(&error)) {
        if (links->cause()) return links->cause();
        if (links->context()) return links->context();
    }
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
        return nested->nested_ptr();
    }
    return nullptr;
}

}  // namespace

void walk_error_chain(const std::exception_ptr& error,
                      const std::function<void(const std::exception&)>& visit) {
    std::unordered_set<const void*> visited;
    std::exception_ptr current = error;
    while (const std::exception* e = stored_exception(current)) {
        // With A caused by B and B by A, the third step finds A again and stops.
        if (!visited.insert(e).second) break;
        visit(*e);
        current = next_link(*e);
    }
}

std::string error_message(const std::exception_ptr& error, const std::string& unknown) {
    if (const std::exception* e = stored_exception(error)) return e->what();
    return error ? unknown : "";
}

}  // namespace clipwell
