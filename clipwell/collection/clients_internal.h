#pragma once

#include "clipwell/collection/clients.h"

// How each platform's answers are checked, for tests of the error conventions.
namespace clipwell::collection::detail {

// Raise unless the answer is an object whose status says success; the object is returned.
const Json& _validate_api_response(const Json& value);

const Json& _validate_bilibili_api_response(const Json& value);

}  // namespace clipwell::collection::detail
