#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/collection/clients.h"
#include "clipwell/collection/values.h"
#include "clipwell/foundation/errors.h"

// From a pasted address to one collection's identity and its complete, ordered list of videos.
namespace clipwell::collection {

struct CollectionInfo {
    std::string collection_id;  // Douyin: the platform's id; Bilibili: "bilibili-series-{series_id}"
    std::string title;          // never empty
    std::string description;
    std::string seed_video_id;     // the member video through which the collection was found
    long long total_reported = 0;  // what the platform claims; never used for paging decisions
    bool operator==(const CollectionInfo&) const = default;
};

struct CollectionVideo {
    std::string video_id;
    std::string title;
    long long episode = 1;
    std::string url;  // canonical video address
    bool operator==(const CollectionVideo&) const = default;
};

struct BilibiliSeriesReference {
    std::string uploader_id;    // decimal digits
    std::string series_id;      // decimal digits
    std::string seed_video_id;  // may be empty
    bool operator==(const BilibiliSeriesReference&) const = default;
};

// The Douyin video id named by the address itself, without any network access.
std::optional<std::string> direct_seed_video_id(const std::string& value);
// The `source_id` of the metadata record of `address` as the extractor reads it (short links and share pages
// are followed there). Errors pass through unchanged.
using ReadVideoSourceId =
    std::function<std::string(const std::string& address, const std::optional<std::string>& proxy,
                              const std::optional<std::string>& cookies_from_browser)>;

std::string read_video_source_id_with_extractor(const std::string& address,
                                                const std::optional<std::string>& proxy,
                                                const std::optional<std::string>& cookies_from_browser);

// The parts of media acquisition that listing relies on; a test replaces a member to see what listing does
// with its answer.
struct AcquisitionHooks {
    ReadVideoSourceId read_video_source_id = read_video_source_id_with_extractor;
};

// The direct id, or the id the extractor reads from the address (short links, share pages).
std::string resolve_seed_video_id(const std::string& source, const std::optional<std::string>& proxy,
                                  const std::optional<std::string>& cookies_from_browser,
                                  AcquisitionHooks hooks = {});

CollectionInfo parse_collection_info(const Json& detail, const std::string& seed_video_id);

// Every video of a Douyin collection, ordered by episode; the client must be open.
std::vector<CollectionVideo> list_collection_videos(DouyinCollectionClient& client,
                                                    const CollectionInfo& collection,
                                                    const clipwell::CancellationCheck& cancel_check = {});

std::optional<BilibiliSeriesReference> parse_bilibili_series_reference(const std::string& value);

// Every video of a Bilibili series in the order the pages deliver them; the client must be open.
std::vector<CollectionVideo> list_bilibili_series_videos(
    BilibiliCollectionClient& client, const BilibiliSeriesReference& reference,
    const clipwell::CancellationCheck& cancel_check = {});

CollectionInfo parse_bilibili_collection_info(const Json& detail, const BilibiliSeriesReference& reference,
                                              const std::vector<CollectionVideo>& videos);

}  // namespace clipwell::collection
