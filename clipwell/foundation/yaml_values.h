#pragma once

#include <string>

#include "clipwell/foundation/json_io.h"

namespace clipwell {

// Parses one YAML document into plain data: mappings, sequences, texts, whole numbers, floating-point
// numbers, booleans and null. Plain scalars are typed by the YAML 1.2 core schema ("0.2" → number, "true" →
// boolean,
// "~" or nothing → null); quoted scalars are always texts. Only the standard tags (!!str, !!int, !!float,
// !!bool, !!null, !!map, !!seq) are accepted, so no document can ask for anything else to be built.
// An empty document yields null. Syntax errors and other tags throw std::runtime_error.
Json parse_yaml(const std::string& text);

}  // namespace clipwell
