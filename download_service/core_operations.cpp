#include "download_service/core_operations.h"

#include <stdexcept>

#include "reelnote/acquisition/download.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/acquisition/work_dirs.h"
#include "reelnote/transcription/transcribe.h"
#include "download_collection/run.h"

namespace download_service {

void detail::throw_not_wired(const char* name) {
    throw std::logic_error(std::string("download service: the core operation ") + name + " is not wired yet");
}

namespace {

reelnote::VideoMetadata metadata_record(const MetadataRecord& record) {
    reelnote::VideoMetadata metadata;
    metadata.id = record.value("id", "");
    metadata.source_id = record.value("source_id", "");
    metadata.title = record.value("title", "");
    metadata.url = record.value("url", "");
    metadata.uploader = record.value("uploader", "");
    metadata.duration = record.value("duration", "");
    return metadata;
}

CoreOperations wired_operations() {
    CoreOperations operations;
    operations.extract_video_metadata = [](const ExtractMetadataArguments& arguments) {
        auto [metadata, info] = reelnote::extract_video_metadata(arguments.url, arguments.proxy,
                                                                 arguments.cookies_from_browser, arguments.cookie_file);
        return VideoMetadata{metadata.to_json(), std::move(info)};
    };
    operations.resolve_output_work_dir = [](const std::filesystem::path& output_root, const MetadataRecord& metadata) {
        return reelnote::resolve_output_work_dir(output_root, metadata_record(metadata));
    };
    operations.download_video_and_audio = [](const DownloadVideoArguments& arguments) {
        std::optional<reelnote::VideoMetadata> metadata;
        if (arguments.metadata) metadata = metadata_record(*arguments.metadata);
        reelnote::download_video_and_audio(arguments.url, arguments.work_dir, arguments.proxy,
                                           arguments.cookies_from_browser, arguments.cookie_file,
                                           arguments.progress_callback, arguments.cancel_check, metadata,
                                           arguments.raw_info);
    };
    operations.transcribe_source = [](const TranscribeArguments& arguments) {
        return reelnote::transcribe_source(arguments.work_dir, arguments.config, arguments.language,
                                           arguments.media_path, arguments.progress_callback, arguments.log_callback,
                                           arguments.cancel_check, {}, arguments.model_download_progress);
    };
    operations.execute_collection_download = [](const CollectionDownloadArguments& arguments) {
        download_collection::TranscribeCallback transcribe;
        if (arguments.transcribe_callback) {
            transcribe = [&arguments](const std::filesystem::path& work_dir, const nlohmann::ordered_json& entry) {
                const TranscriptPaths paths = arguments.transcribe_callback(work_dir, entry);
                return std::make_pair(paths.transcript, paths.subtitle);
            };
        }
        const auto result = download_collection::execute_collection_download(
            arguments.url, arguments.output_dir, arguments.cookies_from_browser, arguments.proxy, arguments.start,
            arguments.limit, arguments.retries, arguments.delay, arguments.list_only, arguments.log_callback,
            arguments.video_progress_callback, arguments.overall_progress_callback, arguments.cancel_check,
            transcribe);
        return CollectionDownloadOutcome{result.output_dir, static_cast<int>(result.completed),
                                         static_cast<int>(result.failed), static_cast<int>(result.skipped)};
    };
    return operations;
}

}  // namespace

const CoreOperations& core_operations() {
    // The acquisition, transcription and collection subsystems connect their entry points here.
    static const CoreOperations operations = wired_operations();
    return operations;
}

}  // namespace download_service
