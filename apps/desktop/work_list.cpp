#include "apps/desktop/work_list.h"

#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <array>
#include <utility>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::ClipwellError;
using clipwell::Json;
using clipwell::download_service::DownloadMode;

namespace {

constexpr int FILE_VERSION = 1;
constexpr const char* LIST_FOLDER = "Clipwell";
constexpr const char* LIST_FILE = "work-list.json";

// The file's words for the states: stable, unlike the labels the window shows.
constexpr std::array<std::pair<WorkState, const char*>, 6> STATE_NAMES = {{
    {WorkState::waiting, "waiting"},
    {WorkState::running, "running"},
    {WorkState::succeeded, "succeeded"},
    {WorkState::failed, "failed"},
    {WorkState::cancelled, "cancelled"},
    {WorkState::interrupted, "interrupted"},
}};

const char* state_name(WorkState state) {
    for (const auto& [each, name] : STATE_NAMES) {
        if (each == state) return name;
    }
    return "waiting";
}

WorkState state_from_name(const std::string& name) {
    for (const auto& [each, known] : STATE_NAMES) {
        if (name == known) return each;
    }
    throw ClipwellError("unknown state");
}

bool pending(WorkState state) {
    return state == WorkState::waiting || state == WorkState::running || state == WorkState::interrupted;
}

// The same address (or file) on the same road is the same work, whatever folder the form named meanwhile.
bool same_work(const WorkItem& a, const WorkItem& b) {
    return a.mode == b.mode && a.source == b.source;
}

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_path(const std::optional<fs::path>& value) {
    return value ? Json(clipwell::path_to_utf8(*value)) : Json(nullptr);
}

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

template <class T>
std::optional<T> optional_field(const Json& record, const char* name) {
    const auto field = record.find(name);
    if (field == record.end() || field->is_null()) return std::nullopt;
    return field->get<T>();
}

std::optional<fs::path> optional_path_field(const Json& record, const char* name) {
    const auto text = optional_field<std::string>(record, name);
    return text ? std::optional(clipwell::path_from_utf8(*text)) : std::nullopt;
}

// Throws (nlohmann's or ours) for a row that cannot be read; the caller leaves it out.
WorkItem item_from_json(const Json& record) {
    WorkItem item;
    item.id = record.at("id").get<int>();
    const auto mode =
        clipwell::download_service::download_mode_from_text(record.at("mode").get<std::string>());
    if (!mode) throw ClipwellError("mode");
    item.mode = *mode;
    item.source = record.at("source").get<std::string>();
    item.output_dir = clipwell::path_from_utf8(record.at("output_dir").get<std::string>());
    item.cookies_from_browser = optional_field<std::string>(record, "cookies_from_browser");
    item.start = optional_field<long long>(record, "start").value_or(1);
    item.limit = optional_field<long long>(record, "limit");
    if (const auto article = record.find("article"); article != record.end() && !article->is_null()) {
        item.article = WorkArticle{
            .images = article->at("images").get<long long>(),
            .category = optional_field<std::string>(*article, "category"),
            .tags = optional_field<std::vector<std::string>>(*article, "tags"),
        };
    }
    item.state = state_from_name(record.at("state").get<std::string>());
    item.progress = std::clamp(optional_field<int>(record, "progress").value_or(0), 0, 100);
    item.title = optional_field<std::string>(record, "title").value_or("");
    item.message = optional_field<std::string>(record, "message").value_or("");
    item.result_dir = optional_path_field(record, "result_dir");
    item.article_file = optional_path_field(record, "article_file");
    return item;
}

}  // namespace

int add_items(WorkList& list, std::vector<WorkItem> candidates) {
    int added = 0;
    for (WorkItem& candidate : candidates) {
        const bool repeated = std::any_of(list.items.begin(), list.items.end(), [&](const WorkItem& item) {
            return pending(item.state) && same_work(item, candidate);
        });
        if (repeated) continue;
        candidate.id = list.next_id++;
        candidate.state = WorkState::waiting;
        list.items.push_back(std::move(candidate));
        ++added;
    }
    return added;
}

WorkItem* next_to_run(WorkList& list) {
    for (WorkItem& item : list.items) {
        if (item.state == WorkState::waiting || item.state == WorkState::interrupted) return &item;
    }
    return nullptr;
}

WorkItem* find_item(WorkList& list, int id) {
    for (WorkItem& item : list.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

void mark_interrupted(WorkList& list) {
    for (WorkItem& item : list.items) {
        if (item.state == WorkState::running) item.state = WorkState::interrupted;
    }
}

bool removable(WorkState state) {
    return state != WorkState::running;
}

bool retryable(WorkState state) {
    return state == WorkState::failed || state == WorkState::cancelled || state == WorkState::interrupted;
}

bool ended(WorkState state) {
    return state == WorkState::succeeded || state == WorkState::failed || state == WorkState::cancelled;
}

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

fs::path work_list_path() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) throw ClipwellError("系统没有提供用户配置目录，无法保存任务列表。");
    return clipwell::path_from_utf8(base.toStdString()) / LIST_FOLDER / LIST_FILE;
}

std::string work_list_json_text(const WorkList& list) {
    Json items = Json::array();
    for (const WorkItem& item : list.items) items.push_back(item_json(item));
    Json record = Json::object();
    record["version"] = FILE_VERSION;
    record["next_id"] = list.next_id;
    record["items"] = std::move(items);
    return clipwell::dump_json(record);
}

WorkList parse_work_list(const std::string& text) {
    const Json record = clipwell::parse_json_limited(text);
    if (!record.is_object() || !record.contains("items") || !record["items"].is_array()) {
        throw ClipwellError("内容不是任务列表。");
    }
    WorkList list;
    for (const Json& each : record["items"]) {
        try {
            WorkItem item = item_from_json(each);
            if (find_item(list, item.id)) continue;
            list.next_id = std::max(list.next_id, item.id + 1);
            list.items.push_back(std::move(item));
        } catch (const std::exception&) {
            // One row written by a later version, or edited by hand, does not cost the others.
        }
    }
    if (const auto next = record.find("next_id"); next != record.end() && next->is_number_integer()) {
        list.next_id = std::max(list.next_id, next->get<int>());
    }
    return list;
}

WorkList load_work_list(const fs::path& path) {
    std::error_code ignored;
    if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found) return {};
    try {
        return parse_work_list(clipwell::read_text_file(path));
    } catch (const std::exception& error) {
        throw ClipwellError("任务列表文件 " + clipwell::path_to_utf8(path) + " 无法读取（" + error.what() +
                            "）");
    }
}

void save_work_list(const fs::path& path, const WorkList& list) {
    fs::create_directories(path.parent_path());
    clipwell::save_whole_file(path, work_list_json_text(list));
}

}  // namespace clipwell::desktop
