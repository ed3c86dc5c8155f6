/*
 * Loads, checks and saves the article model's settings, and turns them into the configuration of
 * an article run. Loading reads the file's text, parses it as a JSON object, fills in the fields
 * and puts them through model_settings_problem; saving applies the same check before it writes, so
 * both directions share one set of rules. Failures leave as ClipwellError with a text meant for
 * the user, which edit_model_settings shows before opening its dialog on the defaults.
 */
#include "apps/desktop/model_settings.h"

#include <QString>
#include <algorithm>
#include <system_error>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/model_settings_dialog.h"
#include "apps/desktop/settings_folder.h"
#include "clipwell/download_service/download_service.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::ClipwellError;
using clipwell::Json;

namespace {

constexpr const char* FILE_NAMED = "文章模型设置文件";

// A host name label: what the service's address can take.
constexpr std::size_t WORKSPACE_ID_MAX_CHARS = 63;

// Raised outside every catch block, so that the error carries no link to a parser's message, which may quote
// the file and with it the key.
ClipwellError invalid_file(const fs::path& path, const std::string& reason) {
    return ClipwellError(std::string(FILE_NAMED) + " " + clipwell::path_to_utf8(path) + " 无法使用：" +
                         reason + "请在「文章模型设置」中重新填写并保存（会替换这个文件），或删除这个文件。");
}

// False when the field is there but is no text.
bool read_text(const Json& record, const char* name, std::string& into) {
    // A missing or null field counts as success and leaves `into` untouched, so the caller's
    // default survives.
    const auto field = record.find(name);
    if (field == record.end() || field->is_null()) return true;
    if (!field->is_string()) return false;
    into = field->get<std::string>();
    return true;
}

bool is_key_character(char c) {
    // Bytes of non-ASCII text fail whether char is signed or not: they are negative in one case
    // and at least 0x80 in the other.
    return c > ' ' && c < 0x7f;
}

bool is_workspace_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

ModelSettings parse_model_settings(const std::string& text, const fs::path& path) {
    std::optional<Json> record;
    try {
        record = clipwell::parse_json_limited(text);
    } catch (const std::exception&) {
        record.reset();
    }
    if (!record || !record->is_object()) throw invalid_file(path, "内容不是有效的 JSON 对象。");
    ModelSettings settings;
    // Each name is paired with a pointer to its member, so one loop fills all three and can name
    // the field that is no text.
    for (const auto& [name, field] :
         {std::pair{"api_key", &settings.api_key}, std::pair{"model", &settings.model},
          std::pair{"workspace_id", &settings.workspace_id}}) {
        if (!read_text(*record, name, *field))
            throw invalid_file(path, std::string("字段 ") + name + " 不是文本。");
    }
    // An empty model in the file means the default one. This has to precede the check below, which
    // refuses an empty name.
    if (settings.model.empty()) settings.model = ModelSettings{}.model;
    if (const auto problem = model_settings_problem(settings)) throw invalid_file(path, *problem);
    return settings;
}

fs::path model_settings_path() {
    const auto folder = settings_folder();
    if (!folder) throw ClipwellError("系统没有提供当前用户的配置目录，无法读写文章模型设置。");
    return *folder / MODEL_SETTINGS_FILE;
}

ModelSettings load_model_settings() {
    const fs::path path = model_settings_path();
    const auto text = read_settings_file(path, FILE_NAMED);
    // No text means there is no file yet, which is the normal first start and not an error.
    return text ? parse_model_settings(*text, path) : ModelSettings{};
}

void save_model_settings(const ModelSettings& settings) {
    if (const auto problem = model_settings_problem(settings)) throw ClipwellError(*problem);
    const fs::path path = model_settings_path();
    try {
        save_settings_file(path, model_settings_json_text(settings), FILE_NAMED);
    } catch (const ClipwellError&) {
        // Passed on unchanged, so that a message already written for the user is not wrapped in
        // the general one below.
        throw;
    } catch (const std::exception& error) {
        throw ClipwellError("保存文章模型设置失败（" + std::string(error.what()) + "）。请确认 " +
                            clipwell::path_to_utf8(path.parent_path()) + " 可以写入，磁盘也有剩余空间。");
    }
}

std::string model_settings_json_text(const ModelSettings& settings) {
    const Json record = {
        {"api_key", settings.api_key}, {"model", settings.model}, {"workspace_id", settings.workspace_id}};
    return clipwell::dump_json(record);
}

std::optional<std::string> model_settings_problem(const ModelSettings& settings) {
    if (!std::all_of(settings.api_key.begin(), settings.api_key.end(), is_key_character)) {
        return "API Key 只能由英文字母、数字和符号组成，不能含有空格、换行或中文。请重新复制密钥。";
    }
    if (settings.model.empty()) return "请填写模型名称。";
    const std::string& workspace = settings.workspace_id;
    // An empty id passes all these tests and means that none is used. 63 characters are accepted
    // and 64 refused, as is a hyphen at either end, such as "-team".
    if (workspace.size() > WORKSPACE_ID_MAX_CHARS ||
        !std::all_of(workspace.begin(), workspace.end(), is_workspace_character) ||
        workspace.starts_with('-') || workspace.ends_with('-')) {
        return "工作空间 ID 只能由英文字母、数字和连字符（-）组成，不用时请留空。"
               "请检查是否多复制了网址的其他部分。";
    }
    return std::nullopt;
}

clipwell::Config article_config(const ModelSettings& settings) {
    // Works on a copy, so the shared transcription defaults never take on the user's key.
    clipwell::Config config = clipwell::download_service::GUI_TRANSCRIPTION_CONFIG;
    config.api_key = settings.api_key;
    config.workspace_id = settings.workspace_id;
    config.article_model = settings.model;
    return config;
}

bool edit_model_settings(QWidget* parent) {
    ModelSettings stored;
    try {
        // If this throws, `stored` still holds the defaults, and the dialog opens on them so that
        // the bad file can be replaced.
        stored = load_model_settings();
    } catch (const ClipwellError& error) {
        warn(parent, ModelSettingsDialog::TITLE, QString::fromStdString(error.what()), true);
    }
    ModelSettingsDialog dialog(stored, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace clipwell::desktop
