#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "clipwell/foundation/config.h"

class QWidget;

// The window's settings of the article model, kept per user in a file that only its owner can read. Never in
// QSettings: on Windows that is the registry, where the key would sit in clear for every program of the user
// and in every registry export.
namespace clipwell::desktop {

struct ModelSettings {
    std::string api_key = {};
    std::string model = clipwell::Config{}.article_model;
    std::string workspace_id = {};

    bool operator==(const ModelSettings&) const = default;
};

// The name of the settings file in the settings folder (settings_folder.h).
inline constexpr const char* MODEL_SETTINGS_FILE = "model-settings.json";

// <the user's configuration folder>/Clipwell/model-settings.json; ClipwellError when the system names no such
// folder.
std::filesystem::path model_settings_path();

// The stored settings; the defaults when there is no file. Read by the settings folder's rules: a file others
// may read is made the owner's alone first, a link is refused. An unreadable or invalid file is a
// ClipwellError in Chinese that names the file and what to do, and quotes nothing of its content.
ModelSettings load_model_settings();

// Writes the whole file with an atomic replace, readable by its owner only from its creation, in a folder
// that is the owner's alone; a link at the file's place is refused. Settings that model_settings_problem
// refuses, and a failed write, are ClipwellErrors without the key.
void save_model_settings(const ModelSettings& settings);

// The file's content for these settings, and the settings a file's `text` holds (ClipwellErrors as for
// load_model_settings, naming `path`).
std::string model_settings_json_text(const ModelSettings& settings);
ModelSettings parse_model_settings(const std::string& text, const std::filesystem::path& path);

// Why these settings cannot be used (in Chinese, never quoting the key), or nothing. An empty key is allowed
// (the article option asks for one when it is needed); a key with spaces, line breaks or non-ASCII characters
// could not be sent in a request header, and a workspace id becomes part of the service's host name, so it
// may hold letters, digits and hyphens only.
std::optional<std::string> model_settings_problem(const ModelSettings& settings);

// The configuration of an article run from the window: the window's transcription settings with this key,
// workspace and model.
clipwell::Config article_config(const ModelSettings& settings);

// Opens the dialog "文章模型设置" on the stored settings (on the defaults, after a warning, when the file is
// invalid); true when the user saved.
bool edit_model_settings(QWidget* parent);

}  // namespace clipwell::desktop
