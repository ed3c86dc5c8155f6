/*
 * Turns YAML text into Json in two stages: yaml-cpp builds a graph of nodes, then to_json walks it
 * recursively and hands scalars to resolve_scalar. Plain scalars are tried as null, boolean,
 * integer, float and finally text, and that order decides the type where several would fit. One
 * Walk is shared by reference across the whole recursion while the depth is passed by value, so
 * the first bounds the total number of values and the second the length of a single path. Refused
 * input surfaces as std::runtime_error.
 */
#include "clipwell/foundation/yaml_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/regex.h"

namespace clipwell {

namespace {

const std::string TAG_PREFIX = "tag:yaml.org,2002:";

// The empty string counts as null, so a key with nothing after its colon gets null instead of an
// empty text.
bool is_null_text(const std::string& s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> as_bool(const std::string& s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// Absent means "not written as an integer", which lets the caller try the next type. Octal and hex
// need their prefix and take no sign: "0o17" is 15 and "0x1F" is 31, while "-0x1F" matches none of
// the patterns.
std::optional<Json> as_int(const std::string& s) {
    static const Regex decimal(R"([-+]?[0-9]+)"), octal(R"(0o([0-7]+))"), hex(R"(0x([0-9a-fA-F]+))");
    std::optional<std::int64_t> number;
    if (decimal.full_match(s)) {
        number = parse_int64(s);
        // A YAML integer has no size limit; one beyond 64 bits is kept as the nearest double, so that the
        // setting that reads it can say what is wrong with it instead of the whole file failing.
        if (!number) return Json(*parse_double(s));
    } else if (auto m = octal.full_match(s)) {
        number = parse_int64(*m->group(1), 8);
    } else if (auto m = hex.full_match(s)) {
        number = parse_int64(*m->group(1), 16);
    } else {
        return std::nullopt;
    }
    // Only octal and hex texts reach this without a number, since the decimal branch has already
    // returned its double. The exception ends the whole parse, even for an untagged scalar.
    if (!number) throw std::runtime_error("YAML integer out of range: " + s);
    return Json(*number);
}

std::optional<Json> as_float(const std::string& s) {
    // Digits are required on at least one side of the point, so ".5" and "5." match but "." does
    // not. Whole numbers such as "12" match as well, which is why resolve_scalar asks as_int
    // first.
    static const Regex number(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
    static const Regex infinity(R"([-+]?\.(inf|Inf|INF))"), nan(R"(\.(nan|NaN|NAN))");
    if (number.full_match(s)) return Json(*parse_double(s));
    if (infinity.full_match(s)) {
        return Json(s[0] == '-' ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity());
    }
    if (nan.full_match(s)) return Json(std::numeric_limits<double>::quiet_NaN());
    return std::nullopt;
}

// yaml-cpp counts lines from 0 and gives a negative line to a node without a position, for which
// nothing is added to the message.
std::string mark_of(const YAML::Node& node) {
    const auto mark = node.Mark();
    return mark.line >= 0 ? " (line " + std::to_string(mark.line + 1) + ")" : "";
}

Json resolve_scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& value = node.Scalar();
    if (tag == "!") return Json(value);  // quoted, or explicitly non-specific
    // An untagged plain scalar carries "?" in yaml-cpp, a quoted one "!". The quoted case is
    // settled first, so "true" in quotes stays a text.
    if (tag == "?" || tag.empty()) {
        if (is_null_text(value)) return Json(nullptr);
        if (auto b = as_bool(value)) return Json(*b);
        if (auto i = as_int(value)) return *i;
        if (auto f = as_float(value)) return *f;
        return Json(value);
    }
    if (tag == TAG_PREFIX + "str") return Json(value);
    // From here on, a tag whose text does not fit falls through to the throw at the end: "!!int
    // 2.5" is an error, not a number or a text.
    if (tag == TAG_PREFIX + "null" && is_null_text(value)) return Json(nullptr);
    if (tag == TAG_PREFIX + "bool") {
        if (auto b = as_bool(value)) return Json(*b);
    }
    if (tag == TAG_PREFIX + "int") {
        if (auto i = as_int(value)) return *i;
    }
    if (tag == TAG_PREFIX + "float") {
        // An integer spelling is allowed under !!float and converted, so "!!float 3" gives 3.0 and
        // "!!float 0x10" gives 16.0.
        if (auto i = as_int(value)) return Json(i->get<double>());
        if (auto f = as_float(value)) return *f;
    }
    throw std::runtime_error("YAML value \"" + value + "\" cannot be read as " + tag + mark_of(node));
}

// Aliases make the document a graph: one that refers to its own anchor is a cycle, and nested aliases expand
// exponentially ("billion laughs"). Both are bounded before they exhaust the stack or memory.
constexpr std::size_t YAML_VALUE_BUDGET = 100'000;

struct Walk {
    std::size_t values_left = YAML_VALUE_BUDGET;
};

Json to_json(const YAML::Node& node, Walk& walk, int depth) {
    if (depth > JSON_NESTING_LIMIT) {
        throw std::runtime_error("YAML nesting deeper than " + std::to_string(JSON_NESTING_LIMIT) +
                                 " levels (or an alias inside its own anchor)" + mark_of(node));
    }
    // Mapping keys, containers and repeated visits through aliases count too. The check precedes
    // the decrement, so exactly YAML_VALUE_BUDGET calls pass and the next one throws.
    if (walk.values_left-- == 0) {
        throw std::runtime_error("YAML aliases expand to more than " + std::to_string(YAML_VALUE_BUDGET) +
                                 " values");
    }
    const std::string& tag = node.Tag();
    switch (node.Type()) {
        case YAML::NodeType::Null:
            return Json(nullptr);
        case YAML::NodeType::Scalar:
            return resolve_scalar(node);
        case YAML::NodeType::Sequence: {
            // Sequences and mappings without a tag of their own carry "?"; a tag other than the
            // standard one is refused before any child is converted.
            if (tag != "?" && tag != "!" && tag != TAG_PREFIX + "seq") {
                throw std::runtime_error("unsupported YAML tag " + tag + mark_of(node));
            }
            Json list = Json::array();
            for (const auto& item : node) list.push_back(to_json(item, walk, depth + 1));
            return list;
        }
        case YAML::NodeType::Map: {
            if (tag != "?" && tag != "!" && tag != TAG_PREFIX + "map") {
                throw std::runtime_error("unsupported YAML tag " + tag + mark_of(node));
            }
            Json map = Json::object();
            for (const auto& item : node) {
                const Json key = to_json(item.first, walk, depth + 1);
                // Json keys are texts, so other keys use their serialized form: 1 becomes "1" and
                // null becomes "null". Keys that end up equal share one entry, and the later value
                // replaces the earlier.
                map[key.is_string() ? key.get<std::string>() : key.dump()] =
                    to_json(item.second, walk, depth + 1);
            }
            return map;
        }
        case YAML::NodeType::Undefined:
            break;
    }
    return Json(nullptr);
}

}  // namespace

Json parse_yaml(const std::string& text) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        throw std::runtime_error(std::string("YAML syntax error: ") + error.what());
    }
    // A fresh budget for each call; the conversion runs outside the try block, so its own messages
    // are not labelled as syntax errors.
    Walk walk;
    return to_json(root, walk, 0);
}

}  // namespace clipwell
