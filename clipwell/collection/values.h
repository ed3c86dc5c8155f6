#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/json_text.h"

// How fields of platform answers are read. The collection APIs are loose about types (numbers arrive as
// texts, flags as 0/1, objects as JSON text), so every reader goes through these few rules and the program's
// one rule for a value as text (clipwell/foundation/json_text.h).
namespace clipwell::collection {

using Json = clipwell::Json;

// The member `key` of `object`; null when `object` is not an object or lacks the key.
const Json* field(const Json* object, std::string_view key);

// `object[key]` when it is an object, else null (so that chains of optional objects read naturally).
const Json* object_field(const Json* object, std::string_view key);

// The first candidate that has a value, or null.
const Json* first_of(std::initializer_list<const Json*> candidates);

// Numbers truncated toward zero; texts must spell a whole decimal number (surrounding blanks allowed).
// Absent when the value cannot be converted (or does not fit).
std::optional<long long> as_whole_number(const Json& value);

// A non-empty text of decimal digits only.
bool all_digits(std::string_view text);

}  // namespace clipwell::collection
