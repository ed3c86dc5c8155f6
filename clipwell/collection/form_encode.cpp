/*
 * Builds form-encoded query text: each key and each value's text is quoted separately, so
 * separators inside them stay data.
 */
#include "clipwell/collection/form_encode.h"

#include "clipwell/foundation/url.h"

namespace clipwell::collection {

std::string form_encode(const Json& query) {
    std::string encoded;
    for (const auto& [key, value] : query.items()) {
        if (!encoded.empty()) encoded += '&';
        encoded += quote_plus(key) + '=' + quote_plus(json_text(value));
    }
    return encoded;
}

}  // namespace clipwell::collection
