#pragma once

#include <string>

#include "clipwell/collection/values.h"

namespace clipwell::collection {

// "key=value&..." in the object's key order; text values as they are, numbers in decimal.
std::string form_encode(const Json& query);

}  // namespace clipwell::collection
