#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwell {

// A Perl-style regular expression over UTF-8 text (PCRE2, UTF and Unicode-property mode). `\s` and `\S`
// mean the program's own white-space set (see text.h), which is wider than PCRE2's. Offsets in matches are
// byte offsets into the subject.
class Regex {
  public:
    enum Flags : unsigned { NONE = 0, IGNORE_CASE = 1, MULTILINE = 2, DOTALL = 4 };

    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    struct Match {
        std::vector<std::optional<std::string>>
            groups;                       // 0 is the whole match; absent when a group did not take part
        std::vector<std::size_t> starts;  // byte offset of each group (npos when absent)
        const std::string& text() const { return *groups[0]; }
        std::size_t start() const { return starts[0]; }
        std::size_t end() const { return starts[0] + groups[0]->size(); }
        std::optional<std::string> group(std::size_t i) const {
            return i < groups.size() ? groups[i] : std::nullopt;
        }
        std::optional<std::string> named(std::string_view name) const;
        std::vector<std::string> names;  // name of each group; empty when unnamed
    };

    // First match at or after `offset`.
    std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;
    // Match that spans the whole subject.
    std::optional<Match> full_match(std::string_view subject) const;
    std::vector<Match> find_all(std::string_view subject) const;
    // Replaces every match with what `replacement` returns for it.
    std::string replace(std::string_view subject,
                        const std::function<std::string(const Match&)>& replacement) const;
    std::string replace(std::string_view subject, std::string_view literal) const;
    std::vector<std::string> split(std::string_view subject) const;

    const std::string& pattern() const { return pattern_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string pattern_;
};

// Character class bodies (without brackets) of the program's white-space and punctuation sets.
extern const char* const WHITESPACE_CLASS_BODY;
extern const char* const PUNCTUATION_CLASS_BODY;

}  // namespace clipwell
