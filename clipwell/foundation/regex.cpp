/*
 * Wraps PCRE2 for UTF-8 text. The constructor rewrites the white-space escapes, compiles the
 * pattern and reads its group names. Searching, full matching and listing go through run, which
 * copies the groups out of PCRE2's match data, so a Match outlives the subject it came from.
 * Replacing and splitting walk the list from find_all and piece together the text between matches.
 * A pattern that does not compile throws std::invalid_argument; a match that ends in an error,
 * rather than in finding nothing, throws std::runtime_error.
 */
#include "clipwell/foundation/regex.h"

// Has to come before the include: it makes the unsuffixed pcre2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "clipwell/foundation/text.h"

namespace clipwell {

// Holds the same code points as is_whitespace in text.cpp; a change to one must be made in the
// other, or patterns and strip would disagree.
const char* const WHITESPACE_CLASS_BODY =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}";
const char* const PUNCTUATION_CLASS_BODY = "\\p{Pc}\\p{Pd}\\p{Ps}\\p{Pe}\\p{Pi}\\p{Pf}\\p{Po}";

namespace {

// PCRE2's \s (even with Unicode properties) leaves out U+001C–U+001F and U+0085; spell the set out instead.
std::string rewrite_whitespace_escapes(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            // Copied untouched, so a \s between the marks stays literal; without a closing \E the
            // literal runs to the end of the pattern. The index stops one short because the loop
            // adds one.
            if (next == 'Q') {  // \Q...\E is literal text
                const auto end = pattern.find("\\E", i + 2);
                const auto stop = end == std::string_view::npos ? pattern.size() : end + 2;
                out.append(pattern.substr(i, stop - i));
                i = stop - 1;
            } else if (next == 's') {
                // Inside a class the set is spliced in bare, so "[\s,]" stays one class; elsewhere
                // it needs brackets of its own.
                out += in_class ? std::string(WHITESPACE_CLASS_BODY)
                                : "[" + std::string(WHITESPACE_CLASS_BODY) + "]";
                ++i;
            } else if (next == 'S') {
                // A negated set cannot be spliced into a list of members, so this is refused
                // rather than matched wrongly.
                if (in_class)
                    throw std::logic_error("\\S inside a character class is not supported: " +
                                           std::string(pattern));
                out += "[^" + std::string(WHITESPACE_CLASS_BODY) + "]";
                ++i;
            } else {
                // Both characters go out together, so "\[" opens no class and "\\s" stays an
                // escaped backslash followed by a plain s.
                out += c;
                out += next;
                ++i;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member, not the end of the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
            continue;
        }
        // A POSIX name such as [:alpha:] is copied whole; its "]" would otherwise end the class
        // early, and a later \s would get brackets inside it.
        if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            const auto end = pattern.find(":]", i + 2);
            if (end != std::string_view::npos) {
                out.append(pattern.substr(i, end + 2 - i));
                i = end + 1;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

// Keeps the PCRE2 types out of the header. Freeing a null code does nothing, so an Impl whose
// pattern failed to compile is destroyed without special care.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    std::vector<std::string> names;
    ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()), pattern_(pattern) {
    const std::string rewritten = rewrite_whitespace_escapes(pattern);
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & IGNORE_CASE) options |= PCRE2_CASELESS;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(), options,
                                &error, &error_offset, nullptr);
    if (!impl_->code) {
        throw std::invalid_argument("bad regular expression " + pattern_ + ": " + pcre2_message(error) +
                                    " at offset " + std::to_string(error_offset));
    }
    pcre2_jit_compile(impl_->code,
                      PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable

    uint32_t capture_count = 0, name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    // One slot for each group plus slot 0 for the whole match; run takes the number of groups from
    // the size of this list.
    impl_->names.assign(capture_count + 1, "");
    for (uint32_t i = 0; i < name_count; ++i) {
        const PCRE2_SPTR entry = table + i * entry_size;
        // An entry starts with the group number in two bytes, high byte first, and the
        // zero-terminated name follows: bytes 0 and 2 mean group 2.
        const unsigned group = (entry[0] << 8) | entry[1];
        impl_->names[group] = reinterpret_cast<const char*>(entry + 2);
    }
}

// Defaulted here and not in the header because destroying the unique_ptr needs the complete Impl.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// An unknown name throws, while a known group that took no part comes back absent, so a misspelt
// name is not mistaken for a missing group.
std::optional<std::string> Regex::Match::named(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return groups[i];
    }
    throw std::invalid_argument("no group named " + std::string(name));
}

namespace {

// Sized from the pattern, so there is room for every group, and freed on the exits of run that
// throw as well.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
};

std::optional<Regex::Match> run(const pcre2_code* code, const std::vector<std::string>& names,
                                std::string_view subject, std::size_t offset, uint32_t options) {
    MatchData md(code);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                               options, md.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    Regex::Match match;
    match.names = names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const PCRE2_SIZE start = ovector[2 * i], end = ovector[2 * i + 1];
        // A positive rc is one more than the highest group that was set. For (a)|(b), matching "a"
        // gives rc 2, so group 2 is absent by the first test; matching "b" gives rc 3, and group 1
        // is absent as unset.
        if (static_cast<int>(i) >= rc || start == PCRE2_UNSET) {
            match.groups.emplace_back(std::nullopt);
            match.starts.push_back(std::string::npos);
        } else {
            match.groups.emplace_back(std::string(subject.substr(start, end - start)));
            match.starts.push_back(start);
        }
    }
    return match;
}

}  // namespace

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t offset) const {
    // PCRE2 reports an offset past the end as an error, which run would throw; here it simply
    // means no match.
    if (offset > subject.size()) return std::nullopt;
    return run(impl_->code, impl_->names, subject, offset, 0);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
    // Anchoring both ends inside the matcher lets it backtrack to a longer alternative: a|ab
    // matches all of "ab", where a plain search would stop at "a".
    return run(impl_->code, impl_->names, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Lists matches from left to right without overlap, empty ones included. For a* over "baa" it
// finds an empty match at 0, fails to find a non-empty one there, steps to 1, takes "aa", and ends
// with an empty match at 3.
std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t offset = 0;
    bool after_empty = false;
    uint32_t checked = 0;
    while (offset <= subject.size()) {
        std::optional<Match> match;
        if (after_empty) {
            // Same place again, but not empty; otherwise step one code point and search on.
            match = run(impl_->code, impl_->names, subject, offset,
                        PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED | checked);
            if (!match) {
                if (offset >= subject.size()) break;
                // A whole code point, not a byte: PCRE2 no longer checks the text by now and
                // relies on the offset being a character boundary.
                offset = next_code_point(subject, offset);
                after_empty = false;
                continue;
            }
        } else {
            match = run(impl_->code, impl_->names, subject, offset, checked);
            if (!match) break;
        }
        // The first call validated the whole subject as UTF-8; checking the rest again on every later call
        // would make listing all matches quadratic in the subject's length.
        checked = PCRE2_NO_UTF_CHECK;
        offset = match->end();
        // Read before the next line moves the match away.
        after_empty = match->groups[0]->empty();
        matches.push_back(std::move(*match));
    }
    return matches;
}

// All matches are found in the original subject first, so inserted text is never searched again.
std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const Match&)>& replacement) const {
    std::string out;
    std::size_t copied = 0;
    for (const Match& match : find_all(subject)) {
        out.append(subject.substr(copied, match.start() - copied));
        out += replacement(match);
        copied = match.end();
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace(std::string_view subject, std::string_view literal) const {
    return replace(subject, [&](const Match&) { return std::string(literal); });
}

// Text with n matches gives n + 1 parts, empty ones kept: "a,,b" split at "," gives "a", "" and
// "b". Captured groups are not added to the parts.
std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> parts;
    std::size_t copied = 0;
    for (const Match& match : find_all(subject)) {
        parts.emplace_back(subject.substr(copied, match.start() - copied));
        copied = match.end();
    }
    parts.emplace_back(subject.substr(copied));
    return parts;
}

}  // namespace clipwell
