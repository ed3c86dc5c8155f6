/*
 * Binds the download service's operations to the core library; callers share one read-only set,
 * built on the first core_operations() call.
 */
#include "download_service/core_operations.h"

#include <stdexcept>

#include "reelnote/acquisition/source.h"
#include "reelnote/acquisition/work_dirs.h"

namespace download_service {

// Called by the closures that not_wired creates; being noreturn, it lets them declare any result
// type without returning a value.
void detail::throw_not_wired(const char* name) {
    throw std::logic_error(std::string("download service: the core operation ") + name + " is not wired yet");
}

namespace {

CoreOperations wired_operations() {
    // Each member starts out throwing std::logic_error, so an operation not assigned below fails
    // when called, not here.
    CoreOperations operations;
    operations.extract_video_metadata = [](const std::string& url, const reelnote::SourceAccess& access) {
        return reelnote::extract_video_metadata(url, access);
    };
    operations.resolve_output_work_dir = [](const std::filesystem::path& root,
                                            const reelnote::VideoMetadata& metadata) {
        return reelnote::resolve_output_work_dir(root, metadata);
    };
    operations.download_video_and_audio = reelnote::download_video_and_audio;
    operations.transcribe_source = reelnote::transcribe_source;
    operations.execute_collection_download = download_collection::execute_collection_download;
    return operations;
}

}  // namespace

// Initialising the local static is thread-safe, and the returned reference stays valid until
// static destruction.
const CoreOperations& core_operations() {
    // The acquisition, transcription and collection subsystems connect their entry points here.
    static const CoreOperations operations = wired_operations();
    return operations;
}

}  // namespace download_service
