#pragma once

#include <string>

#include "download_collection/values.h"
#include "reelnote/foundation/url.h"

namespace download_collection {

using reelnote::first_query_value;
using reelnote::quote_plus;
using reelnote::split_url;
using reelnote::UrlParts;

// "key=value&..." in the object's key order; text values as they are, numbers in decimal.
std::string form_encode(const Json& query);

}  // namespace download_collection
