#include "download_service/core_operations.h"

#include <stdexcept>

namespace download_service {

void detail::throw_not_wired(const char* name) {
    throw std::logic_error(std::string("download service: the core operation ") + name + " is not wired yet");
}

const CoreOperations& core_operations() {
    // The acquisition, transcription and collection subsystems connect their entry points here.
    static const CoreOperations operations{};
    return operations;
}

}  // namespace download_service
