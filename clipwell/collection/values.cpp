/*
 * Reads loosely typed JSON without throwing on a missing member or an unexpected type: lookups
 * answer with null and conversions with an empty optional. Lookups accept a null object, so the
 * result of one can feed the next and a gap anywhere in a chain ends as null. The pointers refer
 * into the caller's JSON and own nothing, so they must not outlive it.
 */
#include "clipwell/collection/values.h"

#include <charconv>
#include <cmath>

#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/text.h"

namespace clipwell::collection {

const Json* field(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

const Json* object_field(const Json* object, std::string_view key) {
    const Json* value = field(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const Json* first_of(std::initializer_list<const Json*> candidates) {
    for (const Json* candidate : candidates) {
        if (json_has_value(candidate)) return candidate;
    }
    return nullptr;
}

std::optional<long long> as_whole_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // Larger values would turn negative in the cast below.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
                return std::nullopt;
            return static_cast<long long>(number);
        }
        case Json::value_t::number_float: {
            // The bounds below lie just inside the 64-bit limit of about 9.223e18, so the cast
            // cannot overflow; -2.7 gives -2.
            const double number = std::trunc(value.get<double>());
            // The range test also rejects NaN and the infinities.
            if (!(number >= -9.2e18 && number <= 9.2e18)) return std::nullopt;
            return static_cast<long long>(number);
        }
        case Json::value_t::string: {
            std::string text = clipwell::strip(value.get_ref<const std::string&>());
            std::string_view digits = text;
            bool negative = false;
            // One sign is taken off here because all_digits accepts none: " -12 " leaves magnitude
            // 12 and returns -12, while "+-5" and "12.0" are absent.
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                negative = digits.front() == '-';
                digits.remove_prefix(1);
            }
            if (!all_digits(digits)) return std::nullopt;
            unsigned long long magnitude = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            // With only digits left, an error here means the number exceeds 64 unsigned bits.
            if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
                return std::nullopt;
            }
            const auto number = static_cast<long long>(magnitude);
            return negative ? -number : number;
        }
        default:
            return std::nullopt;
    }
}

bool all_digits(std::string_view text) {
    // Without this test a lone "-" would pass as a number, its digits being empty once the sign is
    // gone.
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace clipwell::collection
