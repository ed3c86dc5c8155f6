/*
 * Turns dotenv text into an ordered list of name and value pairs and puts them into the process
 * environment. The parser walks the text line by line, passes over lines that are no assignment,
 * and treats a value by its first character: single quotes keep it literal, double quotes unescape
 * and then expand it, a bare value loses its comment and is expanded. Values parsed so far feed
 * the references in later ones. Loading leaves variables that are already set alone, so the real
 * environment wins over the file.
 */
#include "reelnote/foundation/dotenv.h"

#include <cstdlib>
#include <map>

#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/regex.h"

namespace reelnote {

namespace {

std::string trim_ascii(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return "";
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

// The environment is asked first, then the assignments above this one, then the default after
// ":-". With PORT known to neither, "${PORT:-80}" gives "80" and "${PORT}" gives nothing. A
// variable that is set but empty counts as found, so its default is not used.
std::string expand_references(const std::string& value, const std::map<std::string, std::string>& earlier) {
    static const Regex reference(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)(?::-([^}]*))?\})");
    return reference.replace(value, [&](const Regex::Match& match) {
        const std::string name = *match.group(1);
        if (const char* env = std::getenv(name.c_str())) return std::string(env);
        if (auto it = earlier.find(name); it != earlier.end()) return it->second;
        return match.group(2).value_or("");
    });
}

std::string unescape_double_quoted(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size()) {
            switch (body[++i]) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                // An unknown escape keeps its backslash, so "\d" stays two characters.
                default: out += '\\'; out += body[i]; break;
            }
        } else {
            out += body[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text) {
    static const Regex name_pattern(R"([A-Za-z_][A-Za-z0-9_.\-]*)");
    std::vector<std::pair<std::string, std::string>> assignments;
    // Serves lookups by name, while the vector keeps file order and repeated names.
    std::map<std::string, std::string> earlier;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim_ascii(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("export ", 0) == 0) line = trim_ascii(line.substr(7));
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = trim_ascii(line.substr(0, equals));
        if (!name_pattern.full_match(name)) continue;
        std::string raw = trim_ascii(line.substr(equals + 1));
        std::string value;
        const char quote = raw.empty() ? '\0' : raw[0];
        if (quote == '\'' || quote == '"') {
            // A quoted value may run over several lines until its closing quote.
            std::size_t close;
            for (;;) {
                // The search starts at 1 because index 0 is the opening quote. It runs again after
                // each added line, and an unclosed quote takes the rest of the text.
                close = raw.find(quote, 1);
                while (quote == '"' && close != std::string::npos && raw[close - 1] == '\\') close = raw.find(quote, close + 1);
                if (close != std::string::npos || pos >= text.size()) break;
                auto next = text.find('\n', pos);
                if (next == std::string::npos) next = text.size();
                raw += "\n" + text.substr(pos, next - pos);
                pos = next + 1;
            }
            // With the opening quote at 0, the body is close - 1 long: "ab" in quotes has close 3
            // and gives 2 characters. Text after the closing quote is dropped.
            const std::string body = raw.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            value = quote == '\'' ? body : expand_references(unescape_double_quoted(body), earlier);
        } else {
            // The blank is required: "a#b" stays whole, "a #b" becomes "a".
            const auto comment = raw.find(" #");
            value = expand_references(trim_ascii(raw.substr(0, comment)), earlier);
        }
        earlier[name] = value;
        assignments.emplace_back(name, std::move(value));
    }
    return assignments;
}

void load_dotenv(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form makes a missing file a quiet no-op instead of an exception.
    if (!std::filesystem::is_regular_file(path, error)) return;
    for (const auto& [name, value] : parse_dotenv(read_text_file(path))) {
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

}  // namespace reelnote
