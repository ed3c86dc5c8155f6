/*
 * Keeps the lasting record of a collection: finds its folder, reads the stored manifest, merges it
 * with a fresh listing and writes it back. The folder is resolved first because the manifest lies
 * in it; _read_manifest then supplies the `existing` object for merge_manifest, and
 * _selected_entries picks episodes from the merged result. Saving goes through a temporary file
 * with a fixed name, and the search for the folder uses that name to recognise a first save that
 * never finished. Entries that are no longer listed stay raw JSON, so their other fields survive
 * the round trip.
 */
#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/temporary_file.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/calendar.h"

namespace clipwell::collection {

namespace fs = std::filesystem;
using clipwell::ClipwellError;

namespace {

// A missing value and one that is no whole number both read as 0, so a damaged entry does not stop
// the loading of the others.
long long stored_whole_number(const Json* value) {
    if (!json_has_value(value)) return 0;
    return as_whole_number(*value).value_or(0);
}

// Works on code points so that no multi-byte character is cut: the last 2 of "甲乙丙" are "乙丙". Text
// that is not longer than `count` comes back unchanged.
std::string last_code_points(const std::string& text, std::size_t count) {
    const std::u32string chars = clipwell::to_u32(text);
    if (chars.size() <= count) return text;
    return clipwell::to_utf8(std::u32string_view(chars).substr(chars.size() - count));
}

// Declared here because resolve_collection_dir calls it before its definition.
bool _first_save_leftovers_of(const fs::path& directory, const std::string& collection_id, bool own_name);

}  // namespace

// A folder belongs to the collection by the id stored in its manifest, not by its name, so a
// collection that was given a new title keeps its old folder. Only when no folder matches is a
// name chosen from the title. The folder is not created here.
fs::path resolve_collection_dir(const fs::path& output_root, const CollectionInfo& collection) {
    // The id comes from a site's answer and becomes part of a folder name: anything beyond a plain token
    // could climb out of the output folder.
    const std::string& id = collection.collection_id;
    const bool safe_id = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        // The cast is needed because std::isalnum is undefined for negative values, which bytes of
        // non-ASCII text are where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (!safe_id) {
        throw ClipwellError("合集 ID 含有不允许的字符，只能由字母、数字、“.”、“_”和“-”组成。");
    }
    fs::path root = fs::absolute(clipwell::expand_user(output_root));
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist yet. If it fails, the
    // absolute path is kept.
    if (const fs::path resolved = fs::weakly_canonical(root, error); !error) root = resolved;

    // The two names this collection may have been given.
    const std::string base = clipwell::output_folder_name(collection.title, collection.collection_id);
    const std::string suffix = " [" + last_code_points(collection.collection_id, 20) + "]";
    const std::string suffixed = clipwell::fit_folder_name(base, suffix);

    // A root that does not exist yet is no error: the search is skipped and the plain name is
    // returned.
    if (fs::is_directory(root, error)) {
        std::vector<fs::path> directories;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            // A separate error code, because `error` controls the loop: one entry that cannot be
            // examined must not end the search.
            std::error_code kind_error;
            if (it->is_directory(kind_error)) directories.push_back(it->path());
        }
        // UTF-8 byte order is code-point order.
        std::sort(directories.begin(), directories.end(), [](const fs::path& a, const fs::path& b) {
            return clipwell::path_to_utf8(a.filename()) < clipwell::path_to_utf8(b.filename());
        });
        for (const fs::path& directory : directories) {
            const std::string name = clipwell::path_to_utf8(directory.filename());
            const bool own_name = name == base || name == suffixed;
            // Asked before the manifest is read: such a folder has no manifest yet, _read_manifest
            // would return an empty object, and no id would match.
            if (_first_save_leftovers_of(directory, collection.collection_id, own_name)) return directory;
            Json stored;
            try {
                stored = _read_manifest(directory / COLLECTION_MANIFEST);
            } catch (const std::exception&) {
                // Another collection's damaged manifest is not ours to judge; in a folder of this
                // collection's own name, going on would start the collection over beside it unnoticed.
                if (own_name) throw;
                continue;
            }
            const Json* id = field(&stored, "collection_id");
            // A manifest without an id gives empty text, which cannot match because an empty
            // collection id was refused above.
            const std::string stored_id = id == nullptr ? "" : clipwell::json_text(*id);
            if (stored_id == collection.collection_id) return directory;
        }
    }

    // The plain name is preferred; the one with the end of the id in brackets is used when
    // something else already holds the plain name.
    if (!clipwell::name_taken(root / clipwell::path_from_utf8(base)))
        return root / clipwell::path_from_utf8(base);
    return root / clipwell::path_from_utf8(suffixed);
}

// "dir/m.json" gives "dir/.m.json.tmp". It lies beside its target so that the replacement stays
// within one directory, and its name is fixed so that _first_save_leftovers_of can recognise it
// after a broken save.
fs::path _manifest_temporary(const fs::path& manifest_path) {
    fs::path name = ".";
    name += manifest_path.filename();
    name += ".tmp";
    return manifest_path.parent_path() / name;
}

namespace {

// Whether `directory` holds nothing but the lock and the temporary file of a first save that never finished,
// for this collection: the temporary file names `collection_id`, or was cut short (unreadable). Without a
// temporary file the folder counts when it bears one of the collection's own names (`own_name`).
bool _first_save_leftovers_of(const fs::path& directory, const std::string& collection_id, bool own_name) {
    const fs::path manifest_path = directory / COLLECTION_MANIFEST;
    fs::path lock_name = COLLECTION_MANIFEST;
    lock_name += COLLECTION_LOCK_SUFFIX;
    const fs::path temporary = _manifest_temporary(manifest_path);
    std::error_code error;
    bool has_temporary = false;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        if (name == temporary.filename()) {
            has_temporary = true;
        } else if (name != lock_name) {
            // Any other name, the manifest itself included, means that more than an unfinished
            // first save is here.
            return false;
        }
    }
    // A listing that broke off cannot show that nothing else is in the folder, so it does not
    // count as leftovers.
    if (error) return false;
    // Without a temporary file only the name can tell whose folder it was.
    if (!has_temporary) return own_name;
    try {
        const Json stored = clipwell::parse_json_limited(clipwell::read_text_file(temporary));
        const Json* id = field(&stored, "collection_id");
        // A readable temporary file decides by its id alone: another collection's id gives false
        // even in a folder with this collection's own name.
        return id != nullptr && clipwell::json_text(*id) == collection_id;
    } catch (const std::exception&) {
        // Cut short by the kill: nothing else is there, so it was a first save that never finished.
        return true;
    }
}

}  // namespace

// A missing manifest is the normal first run and reads as an empty object. One that exists but
// cannot be read or parsed throws, because treating it as empty would let the next save replace
// the recorded progress.
Json _read_manifest(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return Json::object();
    const std::string shown = clipwell::path_to_utf8(path);
    std::string text;
    try {
        text = clipwell::read_text_file(path);
    } catch (const std::exception& failure) {
        throw ClipwellError("无法读取合集清单 " + shown + "：" + failure.what(), std::current_exception());
    }
    // Checked before parsing so that wrongly encoded text gets a message of its own.
    if (!clipwell::is_valid_utf8(text)) {
        throw ClipwellError("无法读取合集清单 " + shown + "：文件不是有效的 UTF-8 文本");
    }
    Json manifest;
    try {
        manifest = clipwell::parse_json_limited(text);
    } catch (const std::exception& failure) {
        throw ClipwellError("无法读取合集清单 " + shown + "：" + failure.what(), std::current_exception());
    }
    if (!manifest.is_object()) throw ClipwellError("合集清单必须是 JSON 对象：" + shown);
    return manifest;
}

std::string _video_directory(const CollectionVideo& video) {
    std::string episode = std::to_string(video.episode);
    // Episode 7 becomes "0007", which makes names sort in episode order up to 9999; longer numbers
    // stay as they are. Negative numbers are not padded, since the zeros would land before the
    // minus sign.
    if (video.episode >= 0 && episode.size() < 4) episode.insert(0, 4 - episode.size(), '0');
    return clipwell::output_folder_name(episode + "-" + video.title, video.video_id);
}

// Accepts a stored directory only if it is one plain folder name. For anything else
// episode_from_json stores empty text, and merge_manifest then derives a new name from the video.
// Both kinds of slash are refused on every platform.
std::optional<std::string> _safe_existing_directory(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (clipwell::is_blank(text)) return std::nullopt;
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) return std::nullopt;
    if (text == "." || text == "..") return std::nullopt;
    // The operating system ends a name at a NUL: "\0x" would name the collection directory itself.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    // A drive ("C:") is the one way a name without separators still leaves the directory on Windows.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    return text;
}

namespace {

// Now, in UTC: "2024-05-01T08:00:00+00:00".
std::string _utc_now() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = clipwell::platform::utc_time(now);
    // The formatted time takes 25 characters and a terminating NUL, so 32 are enough for
    // four-digit years.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return buffer;
}

}  // namespace

// The keys must match those in episode_from_json: a field added on one side only would be lost
// over a save and the next load.
Json episode_json(const EpisodeEntry& entry) {
    Json stored = Json::object();
    stored["episode"] = entry.episode;
    stored["id"] = entry.id;
    stored["title"] = entry.title;
    stored["url"] = entry.url;
    stored["status"] = entry.status;
    stored["directory"] = entry.directory;
    stored["video_file"] = entry.video_file;
    stored["audio_file"] = entry.audio_file;
    stored["transcript_file"] = entry.transcript_file;
    stored["subtitle_file"] = entry.subtitle_file;
    stored["error"] = entry.error;
    stored["available"] = entry.available;
    return stored;
}

// An empty object is valid input; merge_manifest passes one to get a blank entry for a video that
// has no stored record.
EpisodeEntry episode_from_json(const Json& stored) {
    const auto text = [&stored](const char* key) { return clipwell::json_field_text(field(&stored, key)); };
    return EpisodeEntry{
        .episode = stored_whole_number(field(&stored, "episode")),
        .id = text("id"),
        .title = text("title"),
        .url = text("url"),
        .status = text("status"),
        .directory = _safe_existing_directory(field(&stored, "directory")).value_or(""),
        .video_file = text("video_file"),
        .audio_file = text("audio_file"),
        .transcript_file = text("transcript_file"),
        .subtitle_file = text("subtitle_file"),
        .error = text("error"),
        .available = json_has_value(field(&stored, "available")),
    };
}

Json manifest_json(const CollectionManifest& manifest) {
    Json videos = Json::array();
    for (const EpisodeEntry& entry : manifest.episodes) videos.push_back(episode_json(entry));
    // Unlisted entries follow the listed ones in the same array, but `video_count` covers only the
    // listed: 10 listed and 2 unlisted give 12 entries and a count of 10.
    for (const Json& entry : manifest.unlisted) videos.push_back(entry);
    const CollectionInfo& collection = manifest.collection;
    Json stored = Json::object();
    stored["version"] = COLLECTION_MANIFEST_VERSION;
    stored["collection_id"] = collection.collection_id;
    stored["title"] = collection.title;
    stored["description"] = collection.description;
    stored["source_url"] = manifest.source_url;
    stored["seed_video_id"] = collection.seed_video_id;
    stored["total_reported"] = collection.total_reported;
    stored["video_count"] = static_cast<long long>(manifest.episodes.size());
    stored["updated_at"] = manifest.updated_at;
    stored["videos"] = std::move(videos);
    return stored;
}

CollectionManifest merge_manifest(const CollectionInfo& collection, const std::string& source_url,
                                  const std::vector<CollectionVideo>& videos, const Json& existing) {
    // Old entries by id; a later duplicate replaces the earlier one but keeps its place.
    std::vector<std::string> old_order;
    // The pointers lead into `existing`, which must stay unchanged while the merge runs. The map
    // sorts by id, so `old_order` keeps the stored order separately.
    std::map<std::string, const Json*> old_entries;
    if (const Json* stored = field(&existing, "videos"); stored != nullptr && stored->is_array()) {
        for (const Json& entry : *stored) {
            if (!entry.is_object()) continue;
            const std::string key = clipwell::json_field_text(field(&entry, "id"));
            // Without an id an entry can be matched to no video, so it is not carried over.
            if (key.empty()) continue;
            // For the stored ids a, b, a the order is a, b, and a points to the third entry.
            if (old_entries.emplace(key, &entry).second) {
                old_order.push_back(key);
            } else {
                old_entries[key] = &entry;
            }
        }
    }

    CollectionManifest manifest{.collection = collection, .source_url = source_url, .updated_at = _utc_now()};
    static const Json EMPTY = Json::object();
    std::set<std::string> used;
    std::set<std::string> listed;
    for (const CollectionVideo& video : videos) {
        listed.insert(video.video_id);
        const auto found = old_entries.find(video.video_id);
        // What earlier runs achieved: the status, the files and the last error.
        EpisodeEntry entry = episode_from_json(found == old_entries.end() ? EMPTY : *found->second);
        // The fresh listing decides these fields, so a changed title or episode number replaces
        // the stored one.
        entry.episode = video.episode;
        entry.id = video.video_id;
        entry.title = video.title;
        entry.url = video.url;
        entry.available = true;

        // A stored directory is kept even if the title or number has changed since, because files
        // of earlier runs lie under that name.
        std::string directory = entry.directory.empty() ? _video_directory(video) : entry.directory;
        // Two videos can arrive at the same name; the first keeps it and the later one gets the
        // end of its id. For 7301234567890123456 the suffix is " [567890123456]".
        if (used.count(directory) != 0) {
            const std::string suffix = " [" + last_code_points(video.video_id, 12) + "]";
            directory =
                clipwell::output_folder_name(clipwell::fit_folder_name(directory, suffix), video.video_id);
        }
        used.insert(directory);
        entry.directory = directory;

        if (entry.status.empty()) entry.status = STATUS_PENDING;
        // A stored "downloading" is left from a run that stopped in the middle, so it must not be
        // carried over as if work were going on.
        if (entry.status == STATUS_DOWNLOADING) entry.status = STATUS_INTERRUPTED;
        manifest.episodes.push_back(std::move(entry));
    }

    for (const std::string& id : old_order) {
        if (listed.count(id) != 0) continue;
        // A copy, so that `existing` stays untouched and fields unknown to EpisodeEntry are kept.
        Json stale = *old_entries[id];
        const std::string status = clipwell::json_field_text(field(&stale, "status"));
        stale["available"] = false;
        // Completed and failed record an outcome that stays true after the video has gone from the
        // listing; a pending or interrupted entry becomes unavailable.
        if (status != STATUS_COMPLETED && status != STATUS_FAILED) stale["status"] = STATUS_UNAVAILABLE;
        manifest.unlisted.push_back(std::move(stale));
    }
    return manifest;
}

void save_manifest(const fs::path& path, const CollectionManifest& manifest) {
    save_manifest(path, manifest_json(manifest));
}

void save_manifest(const fs::path& path, const Json& manifest) {
    const fs::path directory = path.parent_path();
    // A bare file name has an empty parent path, and create_directories reports an error for an
    // empty path.
    if (!directory.empty()) fs::create_directories(directory);
    const clipwell::TemporaryFile temporary(_manifest_temporary(path));
    // The full text goes to the temporary file before `path` is replaced, so a failure while
    // writing leaves the previous manifest as it was.
    clipwell::write_text_file(temporary.path(), clipwell::dump_json(manifest));
    clipwell::atomic_replace(temporary.path(), path);
}

// Returns pointers into `manifest.episodes`, so changes made through them reach the manifest; they
// dangle once that vector is resized or destroyed.
std::vector<EpisodeEntry*> _selected_entries(CollectionManifest& manifest, long long start,
                                             std::optional<long long> limit) {
    std::vector<EpisodeEntry*> candidates;
    for (EpisodeEntry& entry : manifest.episodes) {
        if (entry.available && entry.episode >= start) candidates.push_back(&entry);
    }
    // Only the pointers are sorted; the entries keep their places in the manifest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const EpisodeEntry* a, const EpisodeEntry* b) {
        if (a->episode != b->episode) return a->episode < b->episode;
        return a->id < b->id;
    });
    std::vector<EpisodeEntry*> selected;
    for (EpisodeEntry* candidate : candidates) {
        // The limit counts after filtering and sorting: of episodes 1 to 5, start 3 and limit 2
        // select 3 and 4. Without a limit all candidates are taken; 0 or a negative limit selects
        // none.
        if (limit && static_cast<long long>(selected.size()) >= *limit) break;
        selected.push_back(candidate);
    }
    return selected;
}

}  // namespace clipwell::collection
