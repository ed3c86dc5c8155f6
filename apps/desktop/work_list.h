#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/download_service/download_mode.h"

// The window's work list: the rows a person queues (addresses, collections, local files), each with the
// form's choices of the moment it was added, kept in a per-user file so that a restart finds them again.
namespace clipwell::desktop {

enum class WorkState { waiting, running, succeeded, failed, cancelled, interrupted };

// The article as the form asked for it when the row was added. The model's key is not part of it: it stays
// in the model settings' own file and is read when the row runs.
struct WorkArticle {
    long long images = 0;
    std::optional<std::string> category = std::nullopt;
    std::optional<std::vector<std::string>> tags = std::nullopt;

    bool operator==(const WorkArticle&) const = default;
};

struct WorkItem {
    int id = 0;  // unique within the list, never reused while the list lives
    clipwell::download_service::DownloadMode mode = clipwell::download_service::DownloadMode::single;
    std::string source = {};  // the address, or the local file's path (UTF-8)
    std::filesystem::path output_dir = {};
    std::optional<std::string> cookies_from_browser = std::nullopt;
    long long start = 1;
    std::optional<long long> limit = std::nullopt;
    std::optional<WorkArticle> article = std::nullopt;

    WorkState state = WorkState::waiting;
    int progress = 0;          // 0..100
    std::string title = {};    // empty until the run has named the video
    std::string message = {};  // why the row failed
    std::optional<std::filesystem::path> result_dir = std::nullopt;
    std::optional<std::filesystem::path> article_file = std::nullopt;

    bool operator==(const WorkItem&) const = default;
};

struct WorkList {
    std::vector<WorkItem> items;
    int next_id = 1;
    // Rows this version cannot read (written by a later one, or edited by hand), as the file held them (JSON
    // text): never shown or run, written back unchanged so that nothing is lost for good.
    std::vector<std::string> kept_rows = {};

    bool operator==(const WorkList&) const = default;
};

// Appends rows for `candidates` (ids are given here) except those that repeat a row still to run (waiting,
// running or interrupted) or each other; returns how many were added.
int add_items(WorkList& list, std::vector<WorkItem> candidates);

// The first row that "开始" runs next: a waiting or interrupted one.
const WorkItem* next_to_run(const WorkList& list);
WorkItem* next_to_run(WorkList& list);
const WorkItem* find_item(const WorkList& list, int id);
WorkItem* find_item(WorkList& list, int id);

// The state a row that was running when the program ended without finishing it takes on loading.
void mark_interrupted(WorkList& list);

bool removable(WorkState state);  // not while it runs
bool retryable(WorkState state);  // failed, cancelled or interrupted
bool ended(WorkState state);      // succeeded, failed or cancelled

// 等待 / 进行中 / 已完成 / 失败 / 已取消 / 已中断
const char* state_label(WorkState state);
// 单个视频 / 视频合集 / 本地文件
const char* mode_label(clipwell::download_service::DownloadMode mode);
// What the row shows as its title: the known title, else the file name or the address.
std::string shown_title(const WorkItem& item);

// What a row may open (its folder, transcript or article) when the path lies inside the row's output folder
// once links and ".." are resolved, and is that folder or a file below it; else nothing. The paths come from
// the list file, which anyone who can write it could point at a program.
std::optional<std::filesystem::path> path_to_open(const WorkItem& item, const std::filesystem::path& wanted);

// <the user's configuration folder>/Clipwell/work-list.json; ClipwellError when the system names no such
// folder.
std::filesystem::path work_list_path();

// The list in `path`; an empty list when there is no file. A row that cannot be read (a value out of its
// range included) is kept aside in kept_rows and the others load; a file that is no list at all, a link, or a
// file above the settings folder's size limit is a ClipwellError in Chinese that names the file.
WorkList load_work_list(const std::filesystem::path& path);
// The whole file, replaced at once: a reader (or a killed writer's next start) sees the old list or the new
// one. By the settings folder's rules (settings_folder.h): owner-only, never through a link.
void save_work_list(const std::filesystem::path& path, const WorkList& list);

std::string work_list_json_text(const WorkList& list);
WorkList parse_work_list(const std::string& text);

}  // namespace clipwell::desktop
