/*
 * Reads WebVTT and SRT into timed segments, writes segments as plain text and SRT, and ranks the
 * subtitle files of a work directory. Reading splits the text into lines, finds timing lines by
 * regex, and cleans each cue by joining its lines, removing markup and decoding character
 * references. Writing drops segments without text and numbers the rest. load_transcript_segments
 * sends the written SRT back through the same parser, so the layout produced by write_transcript
 * must stay readable to parse_vtt. The shared state is limited to constant tables and regexes
 * built once.
 */
#include "clipwell/transcription/transcript.h"
#include "clipwell/transcription/transcript_internal.h"

#include "clipwell/acquisition/source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"

namespace fs = std::filesystem;

namespace clipwell {

using detail::_clean_subtitle_text;
using detail::_srt_timestamp;
using detail::_timestamp_seconds;
using detail::decode_html_references;

namespace {

struct NamedReference {
    const char* name;
    const char* value;
};

// Must be sorted by name in byte order, because the lookup is a binary search. Names have no
// leading '&', and a trailing ';' is part of the name where the reference requires it.
constexpr NamedReference kNamedReferences[] = {
#include "clipwell/transcription/html_entities.inc"
};

const Regex& timestamp_regex() {
    static const Regex regex(TIMESTAMP_PATTERN);
    return regex;
}

const Regex& markup_regex() {
    // Needs at least one character between the brackets and a closing '>', so "<>" and a lone "<"
    // stay in the text.
    static const Regex regex("<[^>]+>");
    return regex;
}

// The result points into the static table and is null when the name is unknown; callers must not
// free it.
const NamedReference* find_named_reference(std::string_view name) {
    const auto begin = std::begin(kNamedReferences);
    const auto end = std::end(kNamedReferences);
    const auto it = std::lower_bound(begin, end, name, [](const NamedReference& entry, std::string_view key) {
        return std::string_view(entry.name) < key;
    });
    if (it != end && std::string_view(it->name) == name) return it;
    return nullptr;
}

// Code points that numeric references in the C1 range stand for (windows-1252), as HTML5 prescribes.
char32_t c1_replacement(std::uint32_t code) {
    static constexpr char32_t table[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
    };
    // The code must lie in 0x80 to 0x9F, or the index leaves the table. For example "&#146;" is
    // 0x92, index 18, which gives U+2019, a right single quotation mark.
    return table[code - 0x80];
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ends_named_reference_run(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

// Decodes the reference starting at text[pos] == '&'; returns the replacement and how many bytes it used,
// or nothing when no reference starts here.
std::optional<std::pair<std::string, std::size_t>> decode_reference_at(std::string_view text,
                                                                       std::size_t pos) {
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const std::size_t digits_start = i;
        std::uint64_t code = 0;
        bool overflow = false;
        while (i < text.size() && (hex ? is_hex_digit(text[i]) : (text[i] >= '0' && text[i] <= '9'))) {
            const char c = text[i];
            // Setting bit 0x20 folds upper-case letters to lower case: 'F' becomes 'f', which
            // gives 15.
            const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            code = code * (hex ? 16 : 10) + digit;
            // Pinning the value just above the last code point keeps a long row of digits from
            // wrapping round to a valid code.
            if (code > 0x10FFFF) overflow = true, code = 0x110000;
            ++i;
        }
        // "&#" or "&#x" without digits is no reference; the caller then keeps the '&' as text.
        if (i == digits_start) return std::nullopt;
        if (i < text.size() && text[i] == ';') ++i;
        char32_t decoded;
        // Zero, surrogates and values beyond Unicode become U+FFFD, the replacement character; a
        // surrogate has no valid UTF-8 form.
        if (overflow || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            decoded = 0xFFFD;
        } else if (code >= 0x80 && code <= 0x9F) {
            decoded = c1_replacement(static_cast<std::uint32_t>(code));
        } else {
            decoded = static_cast<char32_t>(code);
        }
        return std::make_pair(to_utf8(decoded), i - pos);
    }
    // Named: the whole run (with its semicolon) when it is a reference, otherwise the longest reference that
    // may be written without a semicolon at the start of the run.
    std::size_t run_end = i;
    while (run_end < text.size() && run_end - i < 32 && !ends_named_reference_run(text[run_end])) ++run_end;
    if (run_end == i) return std::nullopt;
    std::size_t with_semicolon = run_end;
    if (with_semicolon < text.size() && text[with_semicolon] == ';') ++with_semicolon;
    // The full run comes first, so that a longer name wins over a shorter one that begins it.
    if (const auto* entry = find_named_reference(text.substr(i, with_semicolon - i))) {
        return std::make_pair(std::string(entry->value), with_semicolon - pos);
    }
    // Shortens the run from its end until a name fits. In "&notit;" neither "notit" nor "noti" is
    // a name but "not" is, so four bytes are used and "it;" stays as text.
    for (std::size_t end = run_end; end > i; --end) {
        if (const auto* entry = find_named_reference(text.substr(i, end - i))) {
            return std::make_pair(std::string(entry->value), end - pos);
        }
    }
    return std::nullopt;
}

std::string join_trimmed(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) {
        const std::string trimmed = strip(line);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += trimmed;
    }
    return joined;
}

std::string two_digits(std::int64_t value) {
    // Two digits is a minimum width; 24 bytes hold the longest 64-bit value with its sign and
    // terminator.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
    return buffer;
}

}  // namespace

std::string detail::decode_html_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        if (auto decoded = decode_reference_at(text, amp)) {
            out += decoded->first;
            // Scanning resumes after the source of the reference and never looks at the
            // replacement, so "&amp;lt;" becomes "&lt;" and not "<".
            pos = amp + decoded->second;
        } else {
            out += '&';
            pos = amp + 1;
        }
    }
    return out;
}

std::string detail::_clean_subtitle_text(const std::vector<std::string>& lines) {
    // Joining first lets the regex remove a tag broken across two lines. Markup goes before
    // decoding, so an escaped "&lt;b&gt;" survives as the visible text "<b>". The last strip
    // removes spaces that stood inside tags or came from references.
    const std::string without_markup = markup_regex().replace(join_trimmed(lines), "");
    return strip(decode_html_references(without_markup));
}

double detail::_timestamp_seconds(std::string_view value) {
    // The timing pattern takes any decimal digit ("０１" as well as "01"): digits are read by their value.
    std::string text = is_valid_utf8(value) ? to_ascii_digits(value) : std::string(value);
    std::replace(text.begin(), text.end(), ',', '.');
    const auto first = text.find(':');
    // With no first colon `second` is npos as well, so the one check below covers both missing
    // colons.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    const auto invalid = [&] { return ClipwellError("字幕时间格式无效：" + std::string(value)); };
    if (second == std::string::npos) throw invalid();
    // -1 marks an unreadable part; the pattern's two-digit fields cannot overflow, a caller's text could.
    const std::int64_t hours = parse_int64(text.substr(0, first)).value_or(-1);
    const std::int64_t minutes = parse_int64(text.substr(first + 1, second - first - 1)).value_or(-1);
    const double seconds = parse_double(text.substr(second + 1)).value_or(-1.0);
    // The bound on hours keeps the integer sum far from overflow. The negated form of the seconds
    // test also rejects NaN, for which every comparison is false.
    if (hours < 0 || hours > 99'999'999 || minutes < 0 || minutes > 99 ||
        !(seconds >= 0.0 && seconds < 1e9)) {
        throw invalid();
    }
    return static_cast<double>(hours * 3600 + minutes * 60) + seconds;
}

std::vector<Segment> parse_vtt(std::string_view content) {
    // Every reader below wants UTF-8; callers that only catch the program's errors must see this one as such.
    if (!is_valid_utf8(content)) throw ClipwellError("字幕内容不是有效的 UTF-8 文本。");
    // Both "\r\n" and a lone "\r" become one "\n", so "a\r\nb\rc" gives three lines. Without this,
    // "\r\n" would have to be handled at each later step.
    std::string normalised;
    normalised.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
            normalised += '\n';
            if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
            normalised += content[i];
        }
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = normalised.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(normalised.substr(start));
            break;
        }
        lines.push_back(normalised.substr(start, end - start));
        start = end + 1;
    }

    std::vector<Segment> segments;
    std::string last_text;
    std::size_t index = 0;
    while (index < lines.size()) {
        const auto match = timestamp_regex().search(lines[index]);
        // Headers, notes and cue numbers have no timing and are passed over here.
        if (!match) {
            ++index;
            continue;
        }
        std::vector<std::string> text_lines;
        // Cue text runs to the next blank line or the end of the content, so the blank line is
        // what keeps the next cue's number and timing out of this text.
        std::size_t next = index + 1;
        while (next < lines.size() && !is_blank(lines[next])) text_lines.push_back(lines[next++]);
        index = next;
        std::string text = _clean_subtitle_text(text_lines);
        // An empty cue leaves last_text alone, so the same text on both sides of it still counts
        // as a repeat. A dropped repeat does not extend the kept segment: "A" at 0–2 and again at
        // 2–4 gives "A" at 0–2.
        if (text.empty() || text == last_text) continue;
        segments.push_back(
            {_timestamp_seconds(*match->named("start")), _timestamp_seconds(*match->named("end")), text});
        // Moved only now, because the segment above took a copy of the text.
        last_text = std::move(text);
    }
    return segments;
}

std::string detail::_srt_timestamp(double seconds) {
    // SRT has no negative times; anything before the start of the media is written as the start.
    const std::int64_t total = std::max<std::int64_t>(0, round_half_even(seconds * 1000.0));
    // Rounding once to whole milliseconds lets carries reach every field: 59.9996 s is 60000 ms
    // and prints as 00:01:00,000. Likewise 3723.456 s is 3723456 ms, which splits into 1, 2, 3 and
    // 456.
    const std::int64_t hours = total / 3'600'000;
    const std::int64_t minutes = total % 3'600'000 / 60'000;
    const std::int64_t secs = total % 60'000 / 1000;
    const std::int64_t millis = total % 1000;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s:%s:%s,%03lld", two_digits(hours).c_str(),
                  two_digits(minutes).c_str(), two_digits(secs).c_str(), static_cast<long long>(millis));
    return buffer;
}

fs::path write_transcript(const std::vector<Segment>& segments, const fs::path& work_dir) {
    // Holds pointers into `segments`, which stays alive and unchanged for the whole call, beside
    // the stripped text.
    std::vector<std::pair<const Segment*, std::string>> kept;
    for (const auto& segment : segments) {
        std::string text = strip(segment.text);
        if (!text.empty()) kept.emplace_back(&segment, std::move(text));
    }
    // Thrown before any directory or file is touched, so an existing transcript stays as it was.
    if (kept.empty()) throw ClipwellError("转写结果为空：视频可能没有人声或字幕。");

    std::string txt;
    std::string srt;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [segment, text] = kept[i];
        txt += text + "\n";
        // The blank line between cues is the separator parse_vtt relies on. Numbers count kept
        // segments, so dropped ones leave no gaps.
        if (i > 0) srt += '\n';
        srt += std::to_string(i + 1) + "\n" + _srt_timestamp(segment->start) + " --> " +
               _srt_timestamp(segment->end) + "\n" + text + "\n";
    }
    fs::create_directories(work_dir);
    const fs::path txt_path = work_dir / TRANSCRIPT_TXT_NAME;
    write_text_file(txt_path, txt);
    write_text_file(work_dir / TRANSCRIPT_SRT_NAME, srt);
    return txt_path;
}

std::vector<Segment> load_transcript_segments(const fs::path& work_dir) {
    const fs::path path = work_dir / TRANSCRIPT_SRT_NAME;
    if (!fs::is_regular_file(path)) {
        throw ClipwellError("缺少 transcript.srt，无法读取时间轴；请先完成转写阶段。");
    }
    const std::string content = read_text_file(path);
    if (!is_valid_utf8(content)) {
        throw std::invalid_argument("transcript.srt is not valid UTF-8: " + path_to_utf8(path));
    }
    // Goes through the parser's rules again, so neighbouring segments with equal text come back as
    // one and the count can be lower than what was written.
    auto segments = parse_vtt(content);
    if (segments.empty()) throw ClipwellError("transcript.srt 没有有效时间轴；请重新完成转写阶段。");
    return segments;
}

std::vector<fs::path> _subtitle_files(const fs::path& work_dir) {
    // The whole name must match, so "subtitle.en.vtt.part" is left out.
    static const Regex subtitle_name(R"(subtitle.*\.vtt)", Regex::DOTALL);
    std::vector<std::pair<std::size_t, fs::path>> ranked;
    std::error_code error;
    // The error_code overload makes a missing or unreadable directory an empty result instead of
    // an exception.
    if (!fs::is_directory(work_dir, error)) return {};
    for (const auto& entry : fs::directory_iterator(work_dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = path_to_utf8(entry.path().filename());
        if (!subtitle_name.full_match(name)) continue;
        // One past the last language index: files in no preferred language sort after all the
        // others.
        std::size_t rank = SUBTITLE_LANGUAGES.size();
        for (std::size_t i = 0; i < SUBTITLE_LANGUAGES.size(); ++i) {
            // The dots on both sides keep a short code from matching inside a longer one, as "en"
            // would in "subtitle.en-US.vtt".
            if (name.find("." + std::string(SUBTITLE_LANGUAGES[i]) + ".") != std::string::npos) {
                rank = i;
                break;
            }
        }
        ranked.emplace_back(rank, entry.path());
    }
    // UTF-8 byte order is code-point order.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        // Directory iteration has no fixed order, so the name breaks ties and the first file is
        // the same on each run.
        if (a.first != b.first) return a.first < b.first;
        return path_to_utf8(a.second.filename()) < path_to_utf8(b.second.filename());
    });
    std::vector<fs::path> files;
    for (auto& item : ranked) files.push_back(std::move(item.second));
    return files;
}

}  // namespace clipwell
