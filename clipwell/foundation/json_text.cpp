/*
 * Turns JSON values into plain text and decides which fields count as filled in. json_field_text
 * joins the two: it asks json_has_value first, which also guards the dereference of a missing
 * field.
 */
#include "clipwell/foundation/json_text.h"

#include <cstdint>

#include "clipwell/foundation/numbers.h"

namespace clipwell {

std::string json_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            // Dumping a text would add quotes and escapes.
            return value.get<std::string>();
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // Kept apart from signed numbers because values above 9223372036854775807 do not fit
        // int64.
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return format_float(value.get<double>());
        default:
            // Writing a value out recurses once per level; a value nested without bound would end the
            // process.
            require_json_nesting_within_limit(value);
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

bool json_has_value(const Json* value) {
    if (value == nullptr) return false;
    switch (value->type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value->get<bool>();
        case Json::value_t::number_integer:
            return value->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            // Negative zero equals 0.0 and so has no value, while NaN compares unequal and has
            // one.
            return value->get<double>() != 0.0;
        case Json::value_t::string:
            return !value->get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value->empty();
        default:
            return true;
    }
}

std::string json_field_text(const Json* value) {
    // Zero and false read as "" here, though json_text alone gives "0" and "false".
    return json_has_value(value) ? json_text(*value) : "";
}

}  // namespace clipwell
