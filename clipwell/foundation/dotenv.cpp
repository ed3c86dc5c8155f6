/*
 * Turns .env text into name and value pairs and adds those not yet defined to the process
 * environment. parse_dotenv goes line by line and sends each value down one of three paths:
 * single-quoted text is kept as is, double-quoted text is unescaped and then expanded, unquoted
 * text is cut at a comment and then expanded. Expansion sees only assignments parsed before it, so
 * the order of lines matters. load_dotenv parses the whole file before it sets the first variable.
 */
#include "clipwell/foundation/dotenv.h"

#include <map>
#include <optional>
#include <string_view>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/platform/environment.h"

namespace clipwell {

namespace {

// The carriage return counts as blank, so the line ending of a CRLF file does not stick to an
// unquoted value.
std::string trim_ascii(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return "";
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// NAME=: a letter or "_", then letters, digits, "_", "." or "-".
bool is_variable_name(std::string_view name) {
    if (name.empty() || !is_name_start(name[0])) return false;
    for (const char c : name.substr(1)) {
        if (!is_name_char(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// The reference "${NAME}" or "${NAME:-default}" at `start` (which holds "${"): the name, the default when
// given, and where the reference ends. Absent when the text there is no well-formed reference.
struct Reference {
    std::string name;
    std::optional<std::string> fallback;
    std::size_t end = 0;
};

// For "${A:-x}" at 0 the name is "A", the default "x" and the end 7, one past the brace. Names
// here take no "." or "-", so "${A.B}" is no reference although A.B can be assigned. The default
// stops at the first "}" and is not itself expanded.
std::optional<Reference> reference_at(std::string_view text, std::size_t start) {
    std::size_t pos = start + 2;
    if (pos >= text.size() || !is_name_start(text[pos])) return std::nullopt;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    Reference reference{std::string(text.substr(start + 2, pos - start - 2)), std::nullopt, 0};
    if (text.substr(pos, 2) == ":-") {
        const auto close = text.find('}', pos + 2);
        if (close == std::string_view::npos) return std::nullopt;
        reference.fallback = std::string(text.substr(pos + 2, close - pos - 2));
        pos = close;
    }
    if (pos >= text.size() || text[pos] != '}') return std::nullopt;
    reference.end = pos + 1;
    return reference;
}

// References resolve against the environment first, then the file's earlier assignments, then their default.
std::string expand_references(const std::string& value, const std::map<std::string, std::string>& earlier) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto dollar = value.find("${", pos);
        if (dollar == std::string::npos) break;
        out.append(value, pos, dollar - pos);
        const auto reference = reference_at(value, dollar);
        if (!reference) {
            // Only the "$" is copied and the scan resumes at the "{", so a later reference is
            // still found: with A=x, "${1}${A}" becomes "${1}x".
            out += '$';
            pos = dollar + 1;
            continue;
        }
        if (auto env = platform::environment_variable(reference->name)) {
            out += *env;
        } else if (auto it = earlier.find(reference->name); it != earlier.end()) {
            // An earlier assignment of empty text still counts as found and keeps the default from
            // being used. Inserted text is not scanned again, so a value holding "${" cannot cause
            // endless expansion.
            out += it->second;
        } else {
            out += reference->fallback.value_or("");
        }
        pos = reference->end;
    }
    out.append(value, pos);
    return out;
}

std::string unescape_double_quoted(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied by the other branch.
        if (body[i] == '\\' && i + 1 < body.size()) {
            switch (body[++i]) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                // An unknown escape keeps its backslash, so "\d" stays "\d".
                default:
                    out += '\\';
                    out += body[i];
                    break;
            }
        } else {
            out += body[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> assignments;
    std::map<std::string, std::string> earlier;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim_ascii(std::string_view(text).substr(pos, end - pos));
        // Advancing before the skips below keeps a skipped line from being read again; after a
        // last line without a line feed, pos passes the size and ends the loop.
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("export ")) line = trim_ascii(line.substr(7));
        // The first "=" splits the line, so a value may hold more of them: A=b=c gives "b=c".
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = trim_ascii(line.substr(0, equals));
        if (!is_variable_name(name)) continue;
        std::string raw = trim_ascii(line.substr(equals + 1));
        std::string value;
        const char quote = raw.empty() ? '\0' : raw[0];
        if (quote == '\'' || quote == '"') {
            // A quoted value may run over several lines until its closing quote.
            std::size_t close;
            for (;;) {
                // Starts at 1 to pass over the opening quote.
                close = raw.find(quote, 1);
                while (quote == '"' && close != std::string::npos && raw[close - 1] == '\\')
                    close = raw.find(quote, close + 1);
                if (close != std::string::npos || pos >= text.size()) break;
                auto next = text.find('\n', pos);
                if (next == std::string::npos) next = text.size();
                // Appends the next line untrimmed and moves pos along, so lines inside the quotes
                // are not parsed as assignments of their own.
                raw += "\n" + text.substr(pos, next - pos);
                pos = next + 1;
            }
            // For 'ab' the closing quote is at 3, giving length 2; text after it is dropped.
            // Without a closing quote the value runs to the end of the text.
            const std::string body =
                raw.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            value = quote == '\'' ? body : expand_references(unescape_double_quoted(body), earlier);
        } else {
            const auto comment = raw.find(" #");
            // The comment is cut before expansion, so a " #" inside a referenced value survives.
            value = expand_references(trim_ascii(raw.substr(0, comment)), earlier);
        }
        // Copied into the map before the move below empties it. A repeated name replaces its map
        // entry, while the returned list keeps both assignments in order.
        earlier[name] = value;
        assignments.emplace_back(name, std::move(value));
    }
    return assignments;
}

void load_dotenv(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a failed lookup count as a missing file instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return;
    for (const auto& [name, value] : parse_dotenv(read_text_file(path))) {
        if (!platform::environment_variable(name)) platform::set_environment_variable(name, value);
    }
}

}  // namespace clipwell
