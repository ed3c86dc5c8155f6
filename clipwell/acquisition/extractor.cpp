#include "clipwell/acquisition/extractor.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/files.h"
#include "clipwell/platform/processes.h"

namespace clipwell {

namespace {

// Progress statuses come back on standard output as one JSON line each behind this marker.
constexpr const char* PROGRESS_MARKER = "[clipwell-progress] ";

[[noreturn]] void wrong_type(const std::string& key) {
    throw std::invalid_argument("extractor option '" + key + "' has a value of the wrong type");
}

template <typename T>
const T& value_of(const ExtractorOptions::Entry& entry) {
    const T* value = std::get_if<T>(&entry.second);
    if (!value) wrong_type(entry.first);
    return *value;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
    return text;
}

// The extractor's switches that every run uses: no user configuration file may change what a call does,
// and no colour codes may get into the texts that are parsed or shown.
std::vector<std::string> base_arguments(const std::filesystem::path& executable) {
    return {path_to_utf8(executable), "--ignore-config", "--no-colors", "--encoding", "utf-8"};
}

std::vector<ExtractorProgressHook> progress_hooks(const ExtractorOptions& options) {
    const auto* hooks = options.get<std::vector<ExtractorProgressHook>>("progress_hooks");
    return hooks ? *hooks : std::vector<ExtractorProgressHook>{};
}

struct ExtractorRun {
    ChildProcessResult result;
    std::string output;  // standard output without the progress lines
};

// The JSON document the extractor printed: the whole output, or else its last line that parses. A document
// nested beyond the limit is refused rather than skipped.
std::optional<Json> printed_json(const std::string& output) {
    try {
        return parse_json_limited(output);
    } catch (const Json::parse_error&) {
    }
    std::size_t end = output.size();
    while (end > 0) {
        const std::size_t start = output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = output.substr(from, end - from);
        if (!line.empty()) {
            try {
                return parse_json_limited(line);
            } catch (const Json::parse_error&) {
            }
        }
        if (start == std::string::npos) break;
        end = start;
    }
    return std::nullopt;
}

ExtractorRun run_extractor(std::vector<std::string> arguments,
                           const std::vector<ExtractorProgressHook>& hooks,
                           const CancellationCheck& cancel_check) {
    ChildProcessSpec spec;
    spec.arguments = std::move(arguments);
    spec.cancel_check = cancel_check;
    std::string output;
    spec.on_stdout_line = [&](const std::string& line) {
        if (line.rfind(PROGRESS_MARKER, 0) != 0) {
            output += line;
            output += '\n';
            return;
        }
        std::optional<ProgressStatus> status;
        try {
            status = progress_status_from_json(
                parse_json_limited(line.substr(std::char_traits<char>::length(PROGRESS_MARKER))));
        } catch (const std::exception&) {
            return;  // a garbled progress line is not worth failing a download for
        }
        if (!status) return;
        for (const auto& hook : hooks) {
            if (hook) hook(*status);
        }
    };
    ExtractorRun run;
    try {
        run.result = run_child_process(spec);
    } catch (const OsError& error) {
        // Removed between the look-up and the start: the same as not installed.
        if (error.code() == std::errc::no_such_file_or_directory ||
            error.code() == std::errc::permission_denied) {
            throw ClipwellError(EXTRACTOR_MISSING_MESSAGE, std::current_exception());
        }
        throw;
    }
    if (!run.result.succeeded()) {
        const std::string program = path_to_utf8(path_from_utf8(spec.arguments.front()).filename());
        throw ExtractorError(
            extractor_error_text(run.result.stderr_text, run.result.exit_status),
            std::make_exception_ptr(ChildProcessError(program, run.result.exit_status, run.result.stderr_text,
                                                      run.result.killed_by_signal)));
    }
    run.output = std::move(output);
    return run;
}

}  // namespace

std::optional<ProgressStatus> progress_status_from_json(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto number = [&record](const char* key) -> std::optional<double> {
        const auto found = record.find(key);
        if (found == record.end() || !found->is_number()) return std::nullopt;
        return found->get<double>();
    };
    ProgressStatus status;
    const auto stage = record.find("status");
    const std::string word = stage != record.end() && stage->is_string() ? stage->get<std::string>() : "";
    status.stage = ProgressStage::other;
    for (const auto& [known, stage_of_word] :
         {std::pair{"downloading", ProgressStage::downloading},
          std::pair{"finished", ProgressStage::finished}, std::pair{"muxing", ProgressStage::muxing},
          std::pair{"extracting", ProgressStage::extracting}}) {
        if (word == known) status.stage = stage_of_word;
    }
    status.downloaded_bytes = number("downloaded_bytes");
    status.total_bytes = number("total_bytes");
    const auto total = record.find("total_bytes");
    const bool unreadable_total = total != record.end() && !total->is_null() && !total->is_number();
    if (!unreadable_total) status.total_bytes_estimate = number("total_bytes_estimate");
    status.speed = number("speed");
    status.eta = number("eta");
    return status;
}

ExtractorProgressHook make_progress_hook(const DownloadProgress& progress_callback,
                                         const CancellationCheck& cancel_check) {
    return [progress_callback, cancel_check](const ProgressStatus& status) {
        _raise_if_cancelled(cancel_check);
        if (progress_callback) progress_callback(status);
    };
}

ExtractorOptions& ExtractorOptions::set(const std::string& key, ExtractorOptionValue value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    entries_.emplace_back(key, std::move(value));
    return *this;
}

const ExtractorOptionValue* ExtractorOptions::find(const std::string& key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

bool ExtractorOptions::erase(const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> ExtractorOptions::keys() const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
}

std::optional<std::filesystem::path> find_extractor() {
    const std::optional<ExtractorChoice> choice = choose_extractor();
    if (!choice) return std::nullopt;
    return choice->executable;
}

std::filesystem::path require_extractor() {
    if (auto executable = find_extractor()) return *executable;
    throw ClipwellError(EXTRACTOR_MISSING_MESSAGE);
}

std::vector<std::string> extractor_arguments(const ExtractorOptions& options) {
    // Switches of the true/false keys (on, and off when the extractor has one) and of the text keys.
    struct Switch {
        const char* key;
        const char* on;
        const char* off;
    };
    static constexpr Switch flags[] = {
        {"noplaylist", "--no-playlist", "--yes-playlist"},
        {"quiet", "--quiet", nullptr},
        {"no_warnings", "--no-warnings", nullptr},
        {"skip_download", "--skip-download", nullptr},
        {"writesubtitles", "--write-subs", "--no-write-subs"},
        {"writeautomaticsub", "--write-auto-subs", "--no-write-auto-subs"},
    };
    static constexpr Switch texts[] = {
        {"proxy", "--proxy", nullptr},
        {"cookiefile", "--cookies", nullptr},
        {"format", "--format", nullptr},
        {"outtmpl", "--output", nullptr},
        {"subtitlesformat", "--sub-format", nullptr},
    };
    const auto find_switch = [](const auto& table, const std::string& key) -> const Switch* {
        for (const Switch& entry : table) {
            if (key == entry.key) return &entry;
        }
        return nullptr;
    };

    std::vector<std::string> arguments;
    for (const auto& entry : options.entries()) {
        const std::string& key = entry.first;
        if (const Switch* flag = find_switch(flags, key)) {
            const char* chosen = value_of<bool>(entry) ? flag->on : flag->off;
            if (chosen) arguments.emplace_back(chosen);
        } else if (const Switch* text = find_switch(texts, key)) {
            arguments.emplace_back(text->on);
            arguments.push_back(value_of<std::string>(entry));
        } else if (key == "cookiesfrombrowser") {
            // The parsed source goes back to the extractor's own BROWSER[:PROFILE] form.
            const auto& parts = value_of<std::vector<std::string>>(entry);
            if (parts.empty() || parts.size() > 2) wrong_type(key);
            arguments.emplace_back("--cookies-from-browser");
            arguments.push_back(join(parts, ":"));
        } else if (key == "subtitleslangs") {
            arguments.emplace_back("--sub-langs");
            arguments.push_back(join(value_of<std::vector<std::string>>(entry), ","));
        } else if (key == "progress_hooks") {
            if (value_of<std::vector<ExtractorProgressHook>>(entry).empty()) {
                arguments.emplace_back("--no-progress");
            } else {
                // Progress is shown even in quiet mode, one status per line, as JSON behind the marker.
                arguments.insert(arguments.end(),
                                 {"--progress", "--newline", "--progress-template",
                                  std::string("download:") + PROGRESS_MARKER + "%(progress)j"});
            }
        } else {
            throw std::invalid_argument("unknown extractor option '" + key + "'");
        }
    }
    return arguments;
}

std::string extractor_error_text(const std::string& stderr_text, int exit_status) {
    std::vector<std::string> errors;
    std::string last_line;
    std::size_t start = 0;
    while (start < stderr_text.size()) {
        std::size_t end = stderr_text.find('\n', start);
        if (end == std::string::npos) end = stderr_text.size();
        std::string line = stderr_text.substr(start, end - start);
        start = end + 1;
        // Carriage returns only move the cursor (the extractor writes "ERROR: \r[download] ..."); drop them.
        std::erase(line, '\r');
        const std::string trimmed = is_valid_utf8(line) ? strip(line) : line;
        if (trimmed.empty()) continue;
        if (trimmed.rfind("ERROR:", 0) == 0) errors.push_back(trimmed);
        last_line = trimmed;
    }
    if (!errors.empty()) return join(errors, "\n");
    // No report of its own: it crashed, and the last line names the exception.
    if (!last_line.empty()) return last_line;
    return "yt-dlp 异常退出，退出状态 " + std::to_string(exit_status) + "。";
}

namespace {

// The name prefix of a private directory for files handed to the extractor. It carries the process id, so
// that the directories of killed runs (which no destructor removed) go the next time one is made.
std::string scratch_prefix(const char* prefix) {
    remove_abandoned_entries(std::filesystem::temp_directory_path(), prefix, prefix);
    return std::string(prefix) + std::to_string(platform::current_process_id()) + "-";
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Login cookies are credentials: they are written only into a folder that no one else may enter, where nobody
// can watch the file come and go or put another in its place. A missing folder is made so.
void require_private_folder(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        platform::make_owner_only(folder);
    } else if (!platform::is_owner_only(folder)) {
        throw std::invalid_argument("a cookie file belongs in a folder of the user's alone: " +
                                    path_to_utf8(folder));
    }
}

// The last line the extractor wrote to standard error: what it said about the cookie store.
std::string last_words(const std::exception_ptr& failure) {
    std::string words;
    walk_error_chain(failure, [&](const std::exception& error) {
        const auto* child = dynamic_cast<const ChildProcessError*>(&error);
        if (child == nullptr || !words.empty()) return;
        const std::string& text = child->stderr_text();
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            if (std::string line = strip(text.substr(start, end - start)); !line.empty())
                words = std::move(line);
            start = end + 1;
        }
    });
    return words.empty() ? error_message(failure) : words;
}

bool is_complete_info_record(const Json* info) {
    if (!info || !info->is_object() || !info->contains("extractor")) return false;
    const auto formats = info->find("formats");
    if (formats == info->end() || !formats->is_array() || formats->empty()) return false;
    return std::all_of(formats->begin(), formats->end(),
                       [](const Json& format) { return format.is_object() && format.contains("url"); });
}

}  // namespace

namespace extractor {

Json read_info(const std::string& url, const ExtractorOptions& options,
               const CancellationCheck& cancel_check) {
    std::vector<std::string> arguments = base_arguments(require_extractor());
    const std::vector<std::string> option_arguments = extractor_arguments(options);
    arguments.insert(arguments.end(), option_arguments.begin(), option_arguments.end());
    // "--" keeps an address that starts with "-" from being read as an option.
    arguments.insert(arguments.end(), {"--dump-single-json", "--", url});

    const ExtractorRun run = run_extractor(std::move(arguments), {}, cancel_check);
    std::optional<Json> info = printed_json(run.output);
    if (!info) {
        throw ExtractorError("yt-dlp 没有输出可读的视频信息。",
                             std::make_exception_ptr(std::runtime_error(run.output.substr(0, 500))));
    }
    return std::move(*info);
}

Json download(const std::string& url, const ExtractorOptions& options, const CancellationCheck& cancel_check,
              const Json* known_info) {
    std::vector<std::string> arguments = base_arguments(require_extractor());
    const std::vector<std::string> option_arguments = extractor_arguments(options);
    arguments.insert(arguments.end(), option_arguments.begin(), option_arguments.end());
    // The info record is printed once the download is done.
    arguments.insert(arguments.end(), {"--dump-single-json", "--no-simulate"});
    std::optional<PrivateTempDir> scratch;
    if (is_complete_info_record(known_info)) {
        // The record read a moment ago names every format: the page need not be read again.
        scratch.emplace(scratch_prefix("clipwell-info-"));
        const std::filesystem::path info_file = scratch->path() / "info.json";
        write_text_file(info_file, dump_json(*known_info));
        arguments.insert(arguments.end(), {"--load-info-json", path_to_utf8(info_file)});
    } else {
        arguments.insert(arguments.end(), {"--", url});
    }

    const std::vector<ExtractorProgressHook> hooks = progress_hooks(options);
    const ExtractorRun run = run_extractor(std::move(arguments), hooks, cancel_check);
    std::optional<Json> info = printed_json(run.output);
    if (info && info->is_object()) return std::move(*info);
    return Json::object();
}

void export_browser_cookies(const std::string& browser_spec, const std::filesystem::path& cookie_file) {
    namespace fs = std::filesystem;
    const std::vector<std::string> source = parse_browser_cookie_spec(browser_spec);
    require_private_folder(cookie_file.has_parent_path() ? cookie_file.parent_path() : fs::path("."));

    // The extractor saves its cookie jar when it ends a run, and only when it is asked to do something:
    // emptying a cache folder of its own is the one action that needs no address, so nothing is fetched and
    // no cookie is dropped for having expired (the session hands expired ones on, as the browser would). The
    // jar is written to a fresh file beside the target (the extractor would merge an existing file into it)
    // and moved over the target once complete.
    const PrivateTempDir scratch(scratch_prefix("clipwell-cookies-"));
    const fs::path fresh = temporary_sibling(cookie_file);
    ExtractorOptions options;
    options.set("quiet", true).set("no_warnings", true);
    options.set("cookiesfrombrowser", source).set("cookiefile", path_to_utf8(fresh));
    std::vector<std::string> arguments = base_arguments(require_extractor());
    const std::vector<std::string> option_arguments = extractor_arguments(options);
    arguments.insert(arguments.end(), option_arguments.begin(), option_arguments.end());
    arguments.insert(arguments.end(),
                     {"--cache-dir", path_to_utf8(scratch.path() / "cache"), "--rm-cache-dir"});
    try {
        // The extractor rewrites the file in place, keeping its mode: it is the owner's before any cookie is
        // in it.
        write_private_file(fresh, "# Netscape HTTP Cookie File\n");
        run_extractor(std::move(arguments), {}, {});
        atomic_replace(fresh, cookie_file);
    } catch (const ExtractorError& error) {
        remove_quietly(fresh);
        throw ClipwellError("读取浏览器 Cookie 失败：" + last_words(error.cause()), error.cause());
    } catch (...) {
        remove_quietly(fresh);
        throw;
    }
}

}  // namespace extractor

}  // namespace clipwell
