#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/progress.h"

// The video-site extractor (yt-dlp), run as a child process. Every read and download of the program goes
// through the few operations here, with an option set named by the extractor's own option keys.
namespace clipwell {

// Called with each progress status of a download; an exception thrown here (DownloadCancelled) stops the
// download and passes out unchanged.
using ExtractorProgressHook = std::function<void(const ProgressStatus&)>;

// The status one progress line of the extractor reports, read from its JSON record ("status",
// "downloaded_bytes", "total_bytes", "total_bytes_estimate", "speed", "eta"); absent for anything but an
// object. Values of the wrong type count as not reported; a total that is reported but no number leaves the
// download without any total (the estimate is not trusted in its place).
std::optional<ProgressStatus> progress_status_from_json(const Json& record);

// The hook of a download: runs the cancellation check first (raising DownloadCancelled inside the
// extractor), then hands the unchanged status to the progress callback. Either may be absent.
ExtractorProgressHook make_progress_hook(const DownloadProgress& progress_callback,
                                         const CancellationCheck& cancel_check);

using ExtractorOptionValue =
    std::variant<bool, std::string, std::vector<std::string>, std::vector<ExtractorProgressHook>>;

// An ordered key/value set of extractor options. The keys understood are noplaylist, quiet, no_warnings,
// proxy, cookiesfrombrowser, cookiefile, format, outtmpl, progress_hooks, skip_download, writesubtitles,
// writeautomaticsub, subtitleslangs and subtitlesformat; any other key is a programming error when the set
// is turned into arguments.
class ExtractorOptions {
  public:
    using Entry = std::pair<std::string, ExtractorOptionValue>;

    // Replaces the value of an existing key in place, or appends the key.
    ExtractorOptions& set(const std::string& key, ExtractorOptionValue value);
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    const ExtractorOptionValue* find(const std::string& key) const;
    bool erase(const std::string& key);
    std::vector<std::string> keys() const;

    // The value of `key` when it is present and of type T.
    template <typename T>
    const T* get(const std::string& key) const {
        const ExtractorOptionValue* value = find(key);
        return value ? std::get_if<T>(value) : nullptr;
    }

    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// Names the extractor executable; otherwise the program's own copy or "yt-dlp" on PATH (extractor_choice.h).
inline constexpr const char* EXTRACTOR_EXECUTABLE_ENV = "CLIPWELL_YTDLP";

inline constexpr const char* EXTRACTOR_MISSING_MESSAGE =
    "未找到视频下载组件 yt-dlp，无法读取或下载视频。请安装本程序所需的组件（yt-dlp）后重试。";

// The extractor's own account of a failure: its "ERROR: ..." lines (or, when it crashed, the last line it
// wrote). The ChildProcessError with the exit status and all of standard error is kept as the cause.
class ExtractorError : public std::runtime_error, public ErrorLinks {
  public:
    ExtractorError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ErrorLinks(std::move(cause)) {}
};

// The extractor executable that choose_extractor() picks, or absent when there is none.
std::optional<std::filesystem::path> find_extractor();
// The extractor executable; raises the missing-component ClipwellError when there is none.
std::filesystem::path require_extractor();

// The extractor's command-line arguments for an option set, in the order of the set (without the program,
// the operation's own switches and the address).
std::vector<std::string> extractor_arguments(const ExtractorOptions& options);

// The readable message for a failed extractor run, from what it wrote to standard error.
std::string extractor_error_text(const std::string& stderr_text, int exit_status);

namespace extractor {

// Reads the info record of one address without downloading anything.
Json read_info(const std::string& url, const ExtractorOptions& options,
               const CancellationCheck& cancel_check = {});

// Downloads the format chosen by `format` to the file named by `outtmpl`, calling every progress hook with
// each status. `cancel_check` is also polled while the extractor is silent. Returns the info record after
// the download (an empty object when the extractor printed none). A partly downloaded file stays for the
// next attempt to resume. `info`, the record just read for `url`, spares the extractor reading the page
// again; it is used only when it is a whole record from the extractor (every format with its address).
Json download(const std::string& url, const ExtractorOptions& options,
              const CancellationCheck& cancel_check = {}, const Json* info = nullptr);

// Has the extractor read the cookie store of a browser ("BROWSER[:PROFILE]") and save it as the Netscape
// cookie file `cookie_file`. Login cookies are credentials: the file is the user's alone (0600) from its
// creation, in a folder of the user's alone (0700; a missing one is made so, one that others may enter is
// refused with std::invalid_argument). It is written under a temporary name beside `cookie_file` and renamed
// over it once complete, so a failed read leaves the earlier file or none, never part of one. A malformed
// source raises parse_browser_cookie_spec's error; a failed read ClipwellError "读取浏览器 Cookie 失败：{the
// extractor's last line}" whose cause is the ChildProcessError with all of standard error, so that
// browser_cookie_lock_error recognises a locked cookie database.
void export_browser_cookies(const std::string& browser_spec, const std::filesystem::path& cookie_file);

}  // namespace extractor

}  // namespace clipwell
