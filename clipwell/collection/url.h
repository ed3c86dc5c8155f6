#pragma once

#include <string>

#include "clipwell/collection/values.h"
#include "clipwell/foundation/url.h"

namespace clipwell::collection {

using clipwell::first_query_value;
using clipwell::quote_plus;
using clipwell::split_url;
using clipwell::UrlParts;

// "key=value&..." in the object's key order; text values as they are, numbers in decimal.
std::string form_encode(const Json& query);

}  // namespace clipwell::collection
