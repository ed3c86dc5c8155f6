/*
 * Holds the work list's rules and its JSON form, apart from any widget. New rows enter through
 * add_items, next_to_run picks the one to process, and the small state predicates decide what may
 * be removed or retried. Saving turns each item into a JSON record and appends the rows kept
 * aside; loading reverses this row by row, so one bad row goes to kept_rows while the rest load.
 * Both directions keep next_id above the ids they know, since the window finds rows by id. Paths
 * read from the file pass a folder and type check before they may be opened.
 */
#include "apps/desktop/work_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "apps/desktop/settings_folder.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::ClipwellError;
using clipwell::Json;
using clipwell::download_service::DownloadMode;

namespace {

// Written with the list but not consulted by parse_work_list, which judges each row by its own
// fields.
constexpr int FILE_VERSION = 1;
constexpr const char* LIST_FILE = "work-list.json";
constexpr const char* LIST_FILE_NAMED = "任务列表文件";

// The file's words for the states: stable, unlike the labels the window shows.
constexpr std::array<std::pair<WorkState, const char*>, 6> STATE_NAMES = {{
    {WorkState::waiting, "waiting"},
    {WorkState::running, "running"},
    {WorkState::succeeded, "succeeded"},
    {WorkState::failed, "failed"},
    {WorkState::cancelled, "cancelled"},
    {WorkState::interrupted, "interrupted"},
}};

// Searches the table by state. The final return only serves a value that the table lacks.
const char* state_name(WorkState state) {
    for (const auto& [each, name] : STATE_NAMES) {
        if (each == state) return name;
    }
    return "waiting";
}

// An unknown word throws rather than falling back to a state, so parse_work_list keeps the row
// aside with its original word intact.
WorkState state_from_name(const std::string& name) {
    for (const auto& [each, known] : STATE_NAMES) {
        if (name == known) return each;
    }
    throw ClipwellError("unknown state");
}

// The states that block a repeat in add_items. A succeeded, failed or cancelled row does not, so
// its source can be queued again.
bool pending(WorkState state) {
    return state == WorkState::waiting || state == WorkState::running || state == WorkState::interrupted;
}

// The same address (or file) on the same road is the same work, whatever folder the form named meanwhile.
bool same_work(const WorkItem& a, const WorkItem& b) {
    // The source is compared as plain text: two spellings of one address count as different work.
    return a.mode == b.mode && a.source == b.source;
}

// An absent value is written as null, which present() reads back the same way as a missing field.
Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_path(const std::optional<fs::path>& value) {
    return value ? Json(clipwell::path_to_utf8(*value)) : Json(nullptr);
}

// The counterpart of item_from_json: a field added here must be read there too, or it is lost at
// the next load and save.
Json item_json(const WorkItem& item) {
    Json article = nullptr;
    if (item.article) {
        article = Json::object();
        article["images"] = item.article->images;
        article["category"] = optional_text(item.article->category);
        article["tags"] = item.article->tags ? Json(*item.article->tags) : Json(nullptr);
    }
    Json record = Json::object();
    record["id"] = item.id;
    record["mode"] = clipwell::download_service::download_mode_text(item.mode);
    record["source"] = item.source;
    record["output_dir"] = clipwell::path_to_utf8(item.output_dir);
    record["cookies_from_browser"] = optional_text(item.cookies_from_browser);
    record["start"] = item.start;
    record["limit"] = item.limit ? Json(*item.limit) : Json(nullptr);
    record["article"] = article;
    record["state"] = state_name(item.state);
    record["progress"] = item.progress;
    record["title"] = item.title;
    record["message"] = item.message;
    record["result_dir"] = optional_path(item.result_dir);
    record["article_file"] = optional_path(item.article_file);
    return record;
}

// The largest id a row may carry: far beyond what a person adds, and far enough below the int range that
// next_id never overflows.
constexpr long long MAX_ID = 1'000'000'000;
// The form's range for a collection's first video and count; images get room for a later form's more.
constexpr long long MAX_COLLECTION_INDEX = 999'999;
constexpr long long MAX_IMAGES = 100;

ClipwellError out_of_range(const char* name) {
    return ClipwellError(std::string(name) + " out of range");
}

// A whole number within [low, high]; a fraction, a number too large for any integer type (1e300) or text is
// refused before any conversion.
long long checked_integer(const Json& value, const char* name, long long low, long long high) {
    // The parser stores non-negative whole numbers as unsigned, so the upper bound is tested
    // before the cast: 18446744073709551615 would otherwise turn into -1. `high` must not be
    // negative for that comparison to hold. Negative numbers take the signed branch, and 5.0 is
    // refused because it is stored as a floating-point number.
    long long number = 0;
    if (value.is_number_unsigned()) {
        const auto whole = value.get<unsigned long long>();
        if (whole > static_cast<unsigned long long>(high)) throw out_of_range(name);
        number = static_cast<long long>(whole);
    } else if (value.is_number_integer()) {
        number = value.get<long long>();
    } else {
        throw out_of_range(name);
    }
    if (number < low || number > high) throw out_of_range(name);
    return number;
}

// Treats a missing field and a null one alike. The pointer leads into `record`, so it must not
// outlive it.
const Json* present(const Json& record, const char* name) {
    const auto field = record.find(name);
    return field == record.end() || field->is_null() ? nullptr : &*field;
}

std::optional<long long> optional_integer(const Json& record, const char* name, long long low,
                                          long long high) {
    const Json* field = present(record, name);
    // Only absence gives nullopt. A value that is there but out of range still throws, so the row
    // is kept aside instead of silently losing the setting.
    return field ? std::optional(checked_integer(*field, name, low, high)) : std::nullopt;
}

std::optional<std::string> optional_text_field(const Json& record, const char* name) {
    const Json* field = present(record, name);
    return field ? std::optional(field->get<std::string>()) : std::nullopt;
}

// A path from the file: text without NUL, which the system would read as the path's end.
fs::path path_field(const Json& value, const char* name) {
    const auto text = value.get<std::string>();
    if (text.empty() || text.find('\0') != std::string::npos) throw out_of_range(name);
    return clipwell::path_from_utf8(text);
}

std::optional<fs::path> optional_path_field(const Json& record, const char* name) {
    const Json* field = present(record, name);
    return field ? std::optional(path_field(*field, name)) : std::nullopt;
}

WorkArticle article_from_json(const Json& article) {
    return WorkArticle{
        .images = checked_integer(article.at("images"), "images", 0, MAX_IMAGES),
        .category = optional_text_field(article, "category"),
        .tags = present(article, "tags") ? std::optional(article.at("tags").get<std::vector<std::string>>())
                                         : std::nullopt,
    };
}

// Throws (nlohmann's or ours) for a row that cannot be read; the caller keeps it aside.
WorkItem item_from_json(const Json& record) {
    // The fields read with at() (id, mode, source, output_dir, state) are required and throw when
    // missing. The others fall back to a default or stay empty, but a wrong type or range in them
    // still rejects the whole row.
    WorkItem item;
    // The range check comes before the cast, so the narrowing to int cannot change the number.
    item.id = static_cast<int>(checked_integer(record.at("id"), "id", 1, MAX_ID));
    const auto mode =
        clipwell::download_service::download_mode_from_text(record.at("mode").get<std::string>());
    if (!mode) throw ClipwellError("mode");
    item.mode = *mode;
    item.source = record.at("source").get<std::string>();
    item.output_dir = path_field(record.at("output_dir"), "output_dir");
    item.cookies_from_browser = optional_text_field(record, "cookies_from_browser");
    item.start = optional_integer(record, "start", 1, MAX_COLLECTION_INDEX).value_or(1);
    item.limit = optional_integer(record, "limit", 1, MAX_COLLECTION_INDEX);
    if (const Json* article = present(record, "article")) item.article = article_from_json(*article);
    item.state = state_from_name(record.at("state").get<std::string>());
    item.progress = static_cast<int>(optional_integer(record, "progress", 0, 100).value_or(0));
    item.title = optional_text_field(record, "title").value_or("");
    item.message = optional_text_field(record, "message").value_or("");
    item.result_dir = optional_path_field(record, "result_dir");
    item.article_file = optional_path_field(record, "article_file");
    return item;
}

// A row kept aside still holds its id, which a later version reads back: new rows never take it.
void kept_row_id(const Json& row, int& next_id) {
    // With next_id at 3, a kept row with id 7 moves it to 8. A row without a usable id, or one
    // that is no object, leaves next_id as it was.
    try {
        next_id = std::max(next_id, static_cast<int>(checked_integer(row.at("id"), "id", 1, MAX_ID)) + 1);
    } catch (const std::exception&) {
    }
}

// Under `folder` (or that folder itself), once both are resolved.
bool inside(const fs::path& folder, const fs::path& path) {
    // Compares whole path components, not characters: /data/out contains /data/out/x/a.txt, but
    // not /data/output/a.txt, which differs at the third component. weakly_canonical also accepts
    // a path whose last parts do not exist yet. A path that cannot be resolved counts as outside.
    std::error_code error;
    fs::path base = fs::weakly_canonical(folder, error);
    if (error) return false;
    // A final separator leaves an empty last component, which would match nothing in the resolved
    // path and make every file below look as if it were outside.
    if (base.filename().empty()) base = base.parent_path();  // written with a final separator
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    auto [base_end, unused] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return base_end == base.end();
}

}  // namespace

// Each candidate is compared with the list as it grows, so a repeat within the batch meets its
// twin already waiting. With next_id at 5 and an empty list, the sources A, A, B become rows 5 and
// 6, and the result is 2.
int add_items(WorkList& list, std::vector<WorkItem> candidates) {
    int added = 0;
    for (WorkItem& candidate : candidates) {
        const bool repeated = std::any_of(list.items.begin(), list.items.end(), [&](const WorkItem& item) {
            return pending(item.state) && same_work(item, candidate);
        });
        if (repeated) continue;
        // The id is taken only after the repeat check, so skipped candidates use none up. Whatever
        // id and state the candidate came with are overwritten.
        candidate.id = list.next_id++;
        candidate.state = WorkState::waiting;
        list.items.push_back(std::move(candidate));
        ++added;
    }
    return added;
}

// List order decides; an interrupted row has no priority over a waiting one. The pointer is good
// only until items is changed by adding or removing rows.
const WorkItem* next_to_run(const WorkList& list) {
    for (const WorkItem& item : list.items) {
        if (item.state == WorkState::waiting || item.state == WorkState::interrupted) return &item;
    }
    return nullptr;
}

WorkItem* next_to_run(WorkList& list) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting the const away is allowed because the caller's list is not const.
    return const_cast<WorkItem*>(next_to_run(std::as_const(list)));
}

const WorkItem* find_item(const WorkList& list, int id) {
    for (const WorkItem& item : list.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

WorkItem* find_item(WorkList& list, int id) {
    return const_cast<WorkItem*>(find_item(std::as_const(list), id));
}

// Loading leaves a stored running state as it is, so this pass has to follow it: next_to_run skips
// running rows, and removable refuses them.
void mark_interrupted(WorkList& list) {
    for (WorkItem& item : list.items) {
        if (item.state == WorkState::running) item.state = WorkState::interrupted;
    }
}

bool removable(WorkState state) {
    return state != WorkState::running;
}

// Interrupted is retryable but not ended: next_to_run picks such a row up even without a retry.
bool retryable(WorkState state) {
    return state == WorkState::failed || state == WorkState::cancelled || state == WorkState::interrupted;
}

bool ended(WorkState state) {
    return state == WorkState::succeeded || state == WorkState::failed || state == WorkState::cancelled;
}

// Without a default case, a compiler can warn when a new state has no label. The return after the
// switch covers values outside the enumeration.
const char* state_label(WorkState state) {
    switch (state) {
        case WorkState::waiting:
            return "等待";
        case WorkState::running:
            return "进行中";
        case WorkState::succeeded:
            return "已完成";
        case WorkState::failed:
            return "失败";
        case WorkState::cancelled:
            return "已取消";
        case WorkState::interrupted:
            return "已中断";
    }
    return "";
}

const char* mode_label(DownloadMode mode) {
    switch (mode) {
        case DownloadMode::collection:
            return "视频合集";
        case DownloadMode::local:
            return "本地文件";
        case DownloadMode::single:
            break;
    }
    return "单个视频";
}

std::string shown_title(const WorkItem& item) {
    if (!item.title.empty()) return item.title;
    if (item.mode == DownloadMode::local)
        return clipwell::path_to_utf8(clipwell::path_from_utf8(item.source).filename());
    return item.source;
}

std::optional<fs::path> path_to_open(const WorkItem& item, const fs::path& wanted) {
    if (!inside(item.output_dir, wanted)) return std::nullopt;
    // Only what a run writes: folders, the transcript and the article. Never a program or a launcher.
    std::error_code error;
    // When the status cannot be read, or nothing exists there, the type is neither a directory nor
    // a regular file, so nothing is opened. The extension comparison is case-sensitive: notes.TXT
    // is refused.
    const auto type = fs::status(wanted, error).type();
    const fs::path extension = wanted.extension();
    if (type == fs::file_type::directory ||
        (type == fs::file_type::regular && (extension == ".md" || extension == ".txt")))
        return wanted;
    return std::nullopt;
}

fs::path work_list_path() {
    const auto folder = settings_folder();
    if (!folder) throw ClipwellError("系统没有提供用户配置目录，无法保存任务列表。");
    return *folder / LIST_FILE;
}

// Kept rows are stored as JSON text and parsed again here, so that they land in the array as
// records, not as quoted strings. They follow the readable rows, so a kept row can move to the end
// of the file.
std::string work_list_json_text(const WorkList& list) {
    Json items = Json::array();
    for (const WorkItem& item : list.items) items.push_back(item_json(item));
    for (const std::string& kept : list.kept_rows) items.push_back(clipwell::parse_json_limited(kept));
    Json record = Json::object();
    record["version"] = FILE_VERSION;
    record["next_id"] = list.next_id;
    record["items"] = std::move(items);
    return clipwell::dump_json(record);
}

// Text that is not JSON, or has no items array, throws for the whole list. From there on, a
// failure costs only its own row.
WorkList parse_work_list(const std::string& text) {
    const Json record = clipwell::parse_json_limited(text);
    if (!record.is_object() || !record.contains("items") || !record["items"].is_array()) {
        throw ClipwellError("内容不是任务列表。");
    }
    WorkList list;
    for (const Json& each : record["items"]) {
        try {
            WorkItem item = item_from_json(each);
            // This lands in the catch just below: the first row with an id keeps it and later ones
            // are set aside, since find_item could never reach them.
            if (find_item(list, item.id)) throw ClipwellError("id repeated");
            list.next_id = std::max(list.next_id, item.id + 1);
            list.items.push_back(std::move(item));
        } catch (const std::exception&) {
            // One row written by a later version, or edited by hand, does not cost the others, nor is it
            // lost.
            list.kept_rows.push_back(clipwell::dump_json(each));
            kept_row_id(each, list.next_id);
        }
    }
    // The stored number can only raise next_id. With rows 3 and 7, a stored 12 gives 12, so ids of
    // removed rows stay unused, while a stored 4 leaves 8. The range ends one above MAX_ID because
    // a row may hold MAX_ID itself.
    if (const Json* next = present(record, "next_id")) {
        try {
            list.next_id =
                std::max(list.next_id, static_cast<int>(checked_integer(*next, "next_id", 1, MAX_ID + 1)));
        } catch (const ClipwellError&) {
            // The rows' own ids already give a safe next one.
        }
    }
    return list;
}

WorkList load_work_list(const fs::path& path) {
    // Read failures are thrown outside the try below and keep their own message; only parsing
    // errors are wrapped with the path.
    const auto text = read_settings_file(path, LIST_FILE_NAMED);
    if (!text) return {};
    try {
        return parse_work_list(*text);
    } catch (const std::exception& error) {
        throw ClipwellError("任务列表文件 " + clipwell::path_to_utf8(path) + " 无法读取（" + error.what() +
                            "）");
    }
}

void save_work_list(const fs::path& path, const WorkList& list) {
    // The text is complete before save_settings_file is called, so an exception while building it
    // leaves the existing file alone.
    save_settings_file(path, work_list_json_text(list), LIST_FILE_NAMED);
}

}  // namespace clipwell::desktop
