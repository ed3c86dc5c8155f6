#pragma once

#include "clipwell/collection/listing.h"

// The pieces of a listing, for tests of episode numbers and shared titles.
namespace clipwell::collection::detail {

std::map<std::string, long long> _episode_map(const Json& page);

long long _item_episode(const Json& item, const std::map<std::string, long long>& episodes,
                        long long fallback);

std::string _shared_title_prefix(const std::vector<std::string>& titles);

}  // namespace clipwell::collection::detail

namespace clipwell::collection {

// The address as the listing reads it: normalize_video_url of the text.
std::string _source_url(const std::string& value);

}  // namespace clipwell::collection
