/*
 * Finds, names and renames the directory that holds one video's work. resolve_output_work_dir
 * looks for an existing directory and otherwise asks _available_output_work_dir for a name, which
 * is built by output_folder_name and fit_folder_name and tested by name_taken.
 * retitle_output_work_dir runs the same name search, but counts the current directory as free, and
 * then moves it. Path comparison and name length follow active_path_rules, whose simulated value
 * is one atomic shared by the whole process. A name is free only as of the check, since resolving
 * creates nothing.
 */
#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/acquisition/work_dirs_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/text.h"

namespace fs = std::filesystem;

namespace clipwell {

using detail::_available_output_work_dir;
using detail::_metadata_matches;
using detail::_work_dir_matches;

namespace {

// 0 = the host's rules, otherwise 1 + the simulated PathRules.
std::atomic<int> simulated_rules{0};

constexpr PathRules host_rules() {
#ifdef _WIN32
    return PathRules::windows;
#else
    return PathRules::posix;
#endif
}

// The characters trimmed from folder names: blank, dot and hyphen.
constexpr std::string_view NAME_TRIM = " .-";

// Works on bytes. The sets passed here are ASCII and no byte of a multi-byte UTF-8 character is,
// so no character is split.
std::string trim_chars(const std::string& text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string trim_end(std::string text, std::string_view characters) {
    const auto last = text.find_last_not_of(characters);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string ascii_upper(std::string text) {
    // toupper is undefined for negative values, hence the unsigned char: bytes of UTF-8 text can
    // be negative as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An error, such as denied access, counts as "not a directory" instead of throwing.
bool is_directory_quietly(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// lexically_normal keeps a trailing separator, so "a/b/" and "a/b" would compare as different
// without this. A lone "/" stays, as it is the root.
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// The last `count` code points of a text.
std::string code_point_suffix(const std::string& text, std::size_t count) {
    const std::u32string points = to_u32(text);
    if (points.size() <= count) return text;
    return to_utf8(std::u32string_view(points).substr(points.size() - count));
}

bool is_reserved_name(const std::string& name) {
    // The part before the first dot decides, in any letter case: "con.txt" is reserved, "console"
    // is not.
    const std::string stem = ascii_upper(name.substr(0, name.find('.')));
    return std::find(WINDOWS_RESERVED_NAMES.begin(), WINDOWS_RESERVED_NAMES.end(), stem) !=
           WINDOWS_RESERVED_NAMES.end();
}

}  // namespace

PathRules active_path_rules() {
    // Loaded once, so that the test for 0 and the value converted come from the same moment even
    // if a scope ends in between.
    const int simulated = simulated_rules.load();
    return simulated == 0 ? host_rules() : static_cast<PathRules>(simulated - 1);
}

ScopedPathRules::ScopedPathRules(PathRules rules) {
    // The exchange keeps what was in force before, so scopes can nest; they must end in reverse
    // order to restore it properly.
    const int before = simulated_rules.exchange(static_cast<int>(rules) + 1);
    if (before != 0) previous_ = static_cast<PathRules>(before - 1);
}

ScopedPathRules::~ScopedPathRules() {
    simulated_rules.store(previous_ ? static_cast<int>(*previous_) + 1 : 0);
}

std::string normcase_path(std::string_view path_text) {
    std::string text(path_text);
    if (active_path_rules() == PathRules::windows) {
        text = to_lower(text);
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    return text;
}

// Compares text only: neither path needs to exist and links are not followed. "a/../b" equals "b".
bool same_path(const fs::path& a, const fs::path& b) {
    const auto normal = [](const fs::path& path) {
        std::error_code error;
        fs::path absolute = fs::absolute(path, error);
        // Without an absolute form the path is compared as it was given.
        if (error) absolute = path;
        return normcase_path(without_trailing_separators(path_to_utf8(absolute.lexically_normal())));
    };
    return normal(a) == normal(b);
}

// The steps build on each other: "## A/B: test?" becomes "## A-B- test-" after the forbidden
// characters, loses its last hyphen in the first trim, then the "#" signs and the blank behind
// them, and ends as "A-B- test".
std::string output_folder_name(const std::string& title, const std::string& fallback_id) {
    static const Regex forbidden("[\\x00-\\x1f<>:\"/\\\\|?*]+");
    static const Regex blanks("\\s+");
    static const Regex outside_fallback_set("[^A-Za-z0-9._-]+");

    // Composed and decomposed spellings of one title give the same name.
    std::string name = nfc(title);
    // Runs before the blank rule, so a tab or line break becomes "-" rather than a blank.
    name = forbidden.replace(name, "-");
    name = trim_chars(blanks.replace(name, " "), NAME_TRIM);
    // A title of nothing but "#" finds no other character; the min turns that npos into the size,
    // because substr throws when it starts past the end.
    name = trim_chars(name.substr(std::min(name.find_first_not_of('#'), name.size())), NAME_TRIM);
    if (name.empty()) name = trim_chars(outside_fallback_set.replace(fallback_id, "-"), NAME_TRIM);
    name = fit_folder_name(name, "");
    if (name.empty()) name = "video";
    // Tested on the cut name and on every platform: "nul.txt" becomes "_nul.txt".
    if (is_reserved_name(name)) {
        // The prefix may pass the code-point limit by one, never the file system's.
        if (file_name_units(name) >= FILE_NAME_MAX_UNITS) name = fit_folder_name(name + "_", "");
        name = "_" + name;
    }
    return name;
}

// "视频" counts 6 on POSIX and 2 on Windows; a character beyond U+FFFF counts 4 and 2.
std::size_t file_name_units(std::string_view name) {
    if (active_path_rules() == PathRules::posix) return name.size();
    std::size_t units = 0;
    for (const char32_t point : to_u32(name)) units += point > 0xFFFF ? 2 : 1;
    return units;
}

// Only `name` is cut, never `ending`. With the ending " [abc]", 74 code points and 249 units are
// left: on POSIX 74 Chinese characters of 3 bytes fit (222), but of 74 emoji of 4 bytes (296) only
// 62 stay (248).
std::string fit_folder_name(const std::string& name, const std::string& ending) {
    const std::size_t ending_chars = code_point_count(ending);
    const std::size_t ending_units = file_name_units(ending);
    // Unsigned subtraction would wrap, so an ending at or over the limit leaves no room and comes
    // back alone.
    const std::size_t room_chars =
        ending_chars < OUTPUT_FOLDER_MAX_CHARS ? OUTPUT_FOLDER_MAX_CHARS - ending_chars : 0;
    const std::size_t room_units =
        ending_units < FILE_NAME_MAX_UNITS ? FILE_NAME_MAX_UNITS - ending_units : 0;
    std::u32string points = to_u32(code_point_prefix(name, room_chars));
    std::size_t units = file_name_units(to_utf8(points));
    // `units` is the sum over `points`, so it reaches 0 no later than they run out, and pop_back
    // does not meet an empty string.
    while (units > room_units) {
        units -= file_name_units(to_utf8(points.back()));
        points.pop_back();
    }
    // The cut can leave a blank or dot at the end, which Windows drops from file names.
    return trim_end(to_utf8(points), NAME_TRIM) + ending;
}

bool name_taken(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still counts as taken.
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error) return status.type() != fs::file_type::not_found;
    // A missing path can also arrive as an error instead of a not_found status; both mean the name
    // is free.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return false;
    const OsError cause(error, "", path);
    throw ClipwellError("无法检查输出目录名“" + path_to_utf8(path.filename()) + "”：" + cause.what(),
                        std::make_exception_ptr(cause));
}

std::string local_video_id(const fs::path& path) {
    static const Regex outside_stem_set("[^\\p{L}\\p{N}_.\\-]+");
    // Relative paths and links are resolved first, so that different ways to write one file's path
    // lead to one id.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(expand_user(path)));
    // "my clip (1)" becomes "my-clip-1".
    std::string stem = trim_chars(outside_stem_set.replace(path_to_utf8(resolved.stem()), "-"), "-.");
    if (stem.empty()) stem = "video";
    // The digest covers the path, not the content: editing the file keeps its id, moving it gives
    // a new one. Two files called "clip" in different directories share the stem and differ here.
    const std::string digest = sha256_hex(normcase_path(path_to_utf8(resolved)));
    return "local-" + stem + "-" + digest.substr(0, 10);
}

bool detail::_metadata_matches(const Json& stored, const VideoMetadata& expected) {
    const auto text_of = [&](const char* key) {
        const auto it = stored.is_object() ? stored.find(key) : stored.end();
        return json_field_text(stored.is_object() && it != stored.end() ? &*it : nullptr);
    };
    const std::string stored_source = strip(text_of("source_id"));
    const std::string expected_source = strip(expected.source_id);
    // When both sides have a source_id it decides alone. Source ids "a/b" and "a-b" both give the
    // id "a-b", yet are different videos; the id counts only when a source_id is missing.
    if (!stored_source.empty() && !expected_source.empty()) return stored_source == expected_source;
    const std::string stored_id = text_of("id");
    return !stored_id.empty() && stored_id == expected.id;
}

bool detail::_work_dir_matches(const fs::path& directory, const VideoMetadata& metadata) {
    try {
        const fs::path file = directory / METADATA_FILE_NAME;
        std::error_code error;
        if (!fs::is_regular_file(file, error)) return false;
        const std::string text = read_text_file(file);
        if (!is_valid_utf8(text)) return false;
        const Json stored = parse_json_limited(text);
        return stored.is_object() && _metadata_matches(stored, metadata);
    } catch (const std::exception&) {
        // An unreadable or malformed metadata.json means no match, so one bad directory does not
        // stop the search through the others.
        return false;
    }
}

fs::path resolve_output_work_dir(const fs::path& output_root, const VideoMetadata& metadata,
                                 const CancellationCheck& cancel_check) {
    const fs::path root = expand_user(output_root);
    // A legacy directory carries the id as its name. An empty id would name the root itself.
    if (!metadata.id.empty() && is_directory_quietly(root / path_from_utf8(metadata.id))) {
        return root / path_from_utf8(metadata.id);
    }
    if (is_directory_quietly(root)) {
        // Collected and sorted because directory_iterator has no fixed order; if two directories
        // match, the same one is chosen on each run.
        std::vector<std::pair<std::string, fs::path>> entries;
        std::error_code error;
        // An error ends the listing early, and the entries read so far are still searched.
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            entries.emplace_back(path_to_utf8(it->path().filename()), it->path());
        }
        // UTF-8 byte order is code-point order.
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, entry] : entries) {
            if (is_directory_quietly(entry) && _work_dir_matches(entry, metadata)) return entry;
        }
    }
    // `cancel_check` is consulted only while numbered names are tried there, not during the scan
    // above.
    return _available_output_work_dir(root, metadata.title, metadata, std::nullopt, cancel_check);
}

fs::path detail::_available_output_work_dir(const fs::path& output_root, const std::string& title,
                                            const VideoMetadata& metadata,
                                            const std::optional<fs::path>& current,
                                            const CancellationCheck& cancel_check) {
    // The current directory counts as free; otherwise keeping a title would push the directory on
    // to a suffixed name.
    const auto usable = [&](const fs::path& candidate) {
        return (current && same_path(candidate, *current)) || !name_taken(candidate);
    };
    const std::string base = output_folder_name(title, metadata.id);
    if (usable(output_root / path_from_utf8(base))) return output_root / path_from_utf8(base);

    // The last 20 code points of the id, cleaned once more because the cut may start with a dot or
    // hyphen.
    const std::string suffix = " [" + output_folder_name(code_point_suffix(metadata.id, 20), "video") + "]";
    const auto candidate_for = [&](const std::string& ending) {
        return output_root / path_from_utf8(fit_folder_name(base, ending));
    };
    if (const fs::path candidate = candidate_for(suffix); usable(candidate)) return candidate;
    // After "Title [abc]" come "Title [abc]-2" to "Title [abc]-1000", 999 tries, the number the
    // error message gives. Each is cut anew, since a longer number leaves less room for the title.
    for (unsigned number = 2; number <= OUTPUT_FOLDER_MAX_NUMBER; ++number) {
        _raise_if_cancelled(cancel_check);
        const fs::path candidate = candidate_for(suffix + "-" + std::to_string(number));
        if (usable(candidate)) return candidate;
    }
    throw ClipwellError("找不到可用的输出目录名：“" + path_to_utf8(candidate_for(suffix).filename()) +
                        "”及其后 " + std::to_string(OUTPUT_FOLDER_MAX_NUMBER - 1) + " 个编号都已被占用");
}

fs::path retitle_output_work_dir(const fs::path& work_dir, const fs::path& output_root,
                                 const std::string& title, const VideoMetadata& metadata) {
    const fs::path target = _available_output_work_dir(expand_user(output_root), title, metadata, work_dir);
    // On Windows a title that changes only in letter case ends here too, and the directory keeps
    // its old spelling.
    if (same_path(target, work_dir)) return work_dir;
    // If `work_dir` does not exist, the target is returned with nothing created or moved.
    std::error_code error;
    // A directory that cannot even be examined is still tried, so that the system's refusal is reported.
    if (!fs::exists(work_dir, error) && !error) return target;
    // An error left by the exists check must not block the rename, which runs only while `error`
    // is unset.
    error.clear();
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    if (!error) fs::rename(work_dir, target, error);
    if (error) {
        const OsError cause(error, "");
        throw ClipwellError("无法将输出目录改名为“" + path_to_utf8(target.filename()) + "”：" + cause.what(),
                            std::make_exception_ptr(cause));
    }
    // `work_dir` is no longer valid from here on. metadata.json moved along unchanged, so its
    // title is still the old one; the directory is found by the ids in it, not by the title.
    return target;
}

}  // namespace clipwell
