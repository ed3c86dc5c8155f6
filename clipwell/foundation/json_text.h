#pragma once

#include <string>

#include "clipwell/foundation/json_io.h"

// The one way a JSON value becomes text where text is still needed: a field of an outside record used as a
// name, a message or a key, or a value given for a text setting.
namespace clipwell {

// Texts unchanged, whole numbers in decimal, other numbers in their shortest form ("95.4", "95.0"), anything
// else as compact JSON ("true", "null", "[1,2]", invalid UTF-8 replaced). Raises ClipwellError when the value
// is nested deeper than JSON_NESTING_LIMIT.
std::string json_text(const Json& value);

// Present and not null, false, zero, "", [] or {}. A null pointer is a missing field.
bool json_has_value(const Json* value);

// json_text of a field that may be missing, where a field without a value (json_has_value) reads as "".
std::string json_field_text(const Json* value);

}  // namespace clipwell
