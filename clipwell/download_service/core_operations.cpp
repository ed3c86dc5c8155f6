/*
 * Connects the function slots of CoreOperations to the library's entry points and hands the
 * finished set out by reference. The set is built on the first call of core_operations() and is
 * const from then on, so callers share one copy for the rest of the run. The throw for an
 * unconnected slot is kept here too, out of the header's template.
 */
#include "clipwell/download_service/core_operations.h"

#include <stdexcept>

#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/work_dirs.h"

namespace clipwell::download_service {

void detail::throw_not_wired(const char* name) {
    throw std::logic_error(std::string("download service: the core operation ") + name + " is not wired yet");
}

namespace {

CoreOperations wired_operations() {
    // A slot not assigned below still compiles; it throws std::logic_error naming the operation
    // once somebody calls it.
    CoreOperations operations;
    operations.extract_video_metadata = [](const std::string& url, const clipwell::SourceAccess& access,
                                           const clipwell::CancellationCheck& cancel_check) {
        return clipwell::extract_video_metadata(url, access, cancel_check);
    };
    operations.resolve_output_work_dir = [](const std::filesystem::path& root,
                                            const clipwell::VideoMetadata& metadata) {
        return clipwell::resolve_output_work_dir(root, metadata);
    };
    operations.download_video_and_audio = clipwell::download_video_and_audio;
    operations.transcribe_source = clipwell::transcribe_source;
    operations.execute_collection_download = clipwell::collection::execute_collection_download;
    return operations;
}

}  // namespace

const CoreOperations& core_operations() {
    // The acquisition, transcription and collection subsystems connect their entry points here.
    static const CoreOperations operations = wired_operations();
    return operations;
}

}  // namespace clipwell::download_service
