/*
 * Brings the extractor in one folder up to the newest release, and can swap the replaced copy
 * back. An update runs under a lock in a fixed order: find the version, verify the signed
 * checksums, download the file and compare its hash, run it once, install it. Downloads go to a
 * staging folder named after the version, and the working copy is not written until the install
 * step. The failures detected along the way go through one function that throws, so no later step
 * runs after a failed one.
 */
#include "clipwell/extractor_update/extractor_update.h"

#include <optional>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/platform/files.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

constexpr const char* UNTOUCHED = "原来的下载组件未被改动。";
// Marks the staging folders, so that leftovers of other versions can be recognized by name alone.
constexpr const char* STAGING_PREFIX = ".update-";

[[noreturn]] void fail(const std::string& reason) {
    throw ClipwellError("更新下载组件失败：" + reason + "。" + UNTOUCHED);
}

// Works for a file or a whole folder, and a missing path is no error. Failures are dropped so that
// a cleanup cannot displace the error about to be reported.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A step's download. DownloadCancelled passes unchanged; the partial file stays to be resumed.
void fetch(const ExtractorUpdateRequest& request, const std::string& version, const std::string& file_name,
           const fs::path& target, std::uint64_t max_bytes, const TransferProgressCallback& progress) {
    FileDownloadRequest download;
    download.url = release_file_url(request.host, version, file_name);
    // The partial file is the target itself, with no rename at the end. A file at this path may
    // therefore be incomplete until the download returns, and its existence proves nothing.
    download.partial = target;
    download.max_bytes = max_bytes;
    download.redirect_hosts = request.host.download_hosts;
    download.cancel_check = request.cancel_check;
    download.progress = progress;
    try {
        download_file(download);
    } catch (const FileDownloadError& error) {
        fail("下载 " + file_name + " 时出错：" + error.what());
    }
}

// Reads the version from the address that the "latest" page redirects to, so no page has to be
// parsed. The result becomes part of both a URL and a folder name, which is why only text accepted
// by version_of_release_address may leave here.
std::string newest_version(const ExtractorUpdateRequest& request) {
    std::string address;
    try {
        address = redirect_location(latest_release_url(request.host), request.cancel_check);
    } catch (const FileDownloadError& error) {
        fail(std::string("无法读取最新版本：") + error.what());
    }
    const std::optional<std::string> version = version_of_release_address(address);
    if (!version) fail("无法从发布地址读出最新版本（" + address + "）");
    return *version;
}

// The checksum file, once its signature by the pinned key is confirmed. A file that fails is removed, so
// that the next attempt fetches it again.
std::string signed_checksums(const ExtractorUpdateRequest& request, const std::string& version,
                             const fs::path& staging) {
    const fs::path sums = staging / CHECKSUMS_FILE_NAME;
    const fs::path signature = staging / CHECKSUMS_SIGNATURE_FILE_NAME;
    // Small: always fetched whole, never resumed from an earlier attempt.
    remove_quietly(sums);
    remove_quietly(signature);
    fetch(request, version, CHECKSUMS_FILE_NAME, sums, CHECKSUMS_MAX_BYTES, {});
    fetch(request, version, CHECKSUMS_SIGNATURE_FILE_NAME, signature, CHECKSUMS_MAX_BYTES, {});
    const std::string sums_text = platform::read_whole_file(sums);
    const SignatureVerdict verdict =
        verify_detached_signature(request.key, sums_text, platform::read_whole_file(signature));
    // Returns the very bytes that were verified instead of reading the file again, so the text
    // parsed later is the text that was signed.
    if (verdict == SignatureVerdict::valid) return sums_text;
    remove_quietly(sums);
    remove_quietly(signature);
    // Each case ends in fail, which does not return, so no case falls into the next. Both files
    // are already gone by then.
    switch (verdict) {
        case SignatureVerdict::other_key:
            fail("SHA2-256SUMS 的签名不是下载组件项目的发布密钥所签（可能被篡改）");
        case SignatureVerdict::unreadable:
            fail("SHA2-256SUMS.sig 不是有效的 OpenPGP 签名");
        default:
            fail("SHA2-256SUMS 的签名校验失败（文件可能被篡改或损坏）");
    }
}

#ifndef _WIN32
// The zipapp runs on the system's Python, which must be 3.9 or later.
void require_python() {
    ChildProcessSpec spec;
    // Python exits with 0 whether it prints True or False, so the printed word has to be compared
    // as well as the exit status.
    spec.arguments = {"python3", "-c", "import sys; print(sys.version_info >= (3, 9))"};
    try {
        const ChildProcessResult result = run_child_process(spec);
        // An old version, a failed run and a python3 that cannot be started at all end in the same
        // message below.
        if (result.succeeded() && strip(result.stdout_text) == "True") return;
    } catch (const std::exception&) {
    }
    fail("未找到 Python 3.9 或更高版本（python3），无法运行下载组件");
}
#endif

void make_executable(const fs::path& file) {
    std::error_code error;
    // Adds the execute bits and keeps the other permissions as they are.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    if (error) fail("无法把新下载的组件设为可执行（" + error.message() + "）");
}

// Keeps the working copy as the previous one (by a copy, so that the working copy never goes missing), then
// moves the checked file over it in one step.
void install(const fs::path& staged, const fs::path& current, const fs::path& previous) {
    try {
        std::error_code error;
        // On a first installation there is no working copy, so nothing is kept and only the final
        // move runs.
        if (fs::is_regular_file(current, error)) {
            fs::path kept = previous;
            kept += ".tmp";
            // Copies to a ".tmp" name first and then replaces, so an interrupted copy cannot leave
            // a truncated file under the previous copy's name.
            fs::copy_file(current, kept, fs::copy_options::overwrite_existing);
            platform::replace_file(kept, previous);
        }
        platform::replace_file(staged, current);
        platform::sync_directory(current.parent_path());
    } catch (const std::exception& error) {
        fail(std::string("无法替换下载组件（") + error.what() + "）");
    }
}

void remove_other_stagings(const fs::path& directory, const fs::path& keep) {
    std::error_code error;
    // Uses the non-throwing forms: an unreadable folder or a failed step ends the loop, and
    // leftovers do not stop the update.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (name.starts_with(STAGING_PREFIX) && it->path() != keep) remove_quietly(it->path());
    }
}

}  // namespace

fs::path previous_extractor_path(const fs::path& directory) {
    const fs::path current = path_from_utf8(extractor_file_name());
    // The suffix goes before the extension: "yt-dlp" becomes "yt-dlp-previous", and "yt-dlp.exe"
    // becomes "yt-dlp-previous.exe", which Windows can still run.
    return directory / (path_to_utf8(current.stem()) + "-previous" + path_to_utf8(current.extension()));
}

bool has_previous_extractor(const fs::path& directory) {
    std::error_code error;
    return fs::is_regular_file(previous_extractor_path(directory), error);
}

ExtractorUpdateResult update_extractor(const ExtractorUpdateRequest& request) {
    const auto stage = [&](const std::string& line) {
        if (request.on_stage) request.on_stage(line);
    };
    std::error_code error;
    // Must come before the lock, whose file lives in this folder. A folder that already exists is
    // not an error.
    fs::create_directories(request.directory, error);
    if (error) fail("无法创建文件夹 " + path_to_utf8(request.directory) + "（" + error.message() + "）");
    // Held until the function returns or throws, so it covers every step below, including the
    // removal of other staging folders. An empty result means another holder; an exception means
    // that locking itself failed.
    std::optional<platform::FileLock> lock;
    try {
        lock = platform::FileLock::try_acquire(request.directory / "update.lock");
    } catch (const std::exception& failure) {
        fail(std::string("无法锁定下载组件文件夹（") + failure.what() + "）");
    }
    if (!lock) fail("另一个程序正在更新下载组件，请稍后再试");

    const std::string file_name = extractor_file_name();
    const fs::path current = request.directory / file_name;
    stage("正在查询下载组件的最新版本：" + latest_release_url(request.host));
    const std::string version = newest_version(request);
    // A copy that gives no version compares unequal to any version, so a broken working copy is
    // replaced even when it came from the newest release.
    if (fs::is_regular_file(current, error) && extractor_version(current) == version) {
        return {version, current, true};
    }
#ifndef _WIN32
    // Checked before anything large is downloaded, and only once an update is known to be needed.
    require_python();
#endif
    // Lies inside the target folder, so the final move does not cross volumes. The version in the
    // name lets a later attempt find its own partial download, while one for another version is
    // discarded.
    const fs::path staging = request.directory / (STAGING_PREFIX + version);
    remove_other_stagings(request.directory, staging);
    fs::create_directories(staging, error);
    if (error) fail("无法创建临时文件夹（" + error.message() + "）");

    stage("正在下载并校验 " + version + " 的 SHA2-256SUMS 及其签名");
    const std::string sums = signed_checksums(request, version, staging);
    // Looked up before the large download, so a release without a file for this system fails
    // early.
    const std::optional<std::string> expected = listed_sha256(sums, file_name);
    if (!expected) fail("SHA2-256SUMS 中没有 " + file_name + " 的校验值");

    stage("正在下载 " + file_name + " " + version);
    const fs::path staged = staging / file_name;
    fetch(request, version, file_name, staged, EXTRACTOR_DOWNLOAD_MAX_BYTES, request.progress);
    // A mismatching file is deleted because the next attempt would otherwise resume from its bad
    // bytes.
    if (file_sha256_hex(staged) != *expected) {
        remove_quietly(staged);
        fail("下载的 " + file_name + " 与 SHA2-256SUMS 中的 SHA-256 不符（文件损坏或被篡改），已删除");
    }
    // Comes after the hash comparison, since the next step runs the file: nothing unverified is
    // executed.
    make_executable(staged);
    stage("正在检查新下载的组件能否运行");
    const std::optional<std::string> answered = extractor_version(staged);
    if (!answered) {
        remove_quietly(staging);
        fail("新下载的组件无法运行（--version 没有回答）");
    }
    // The hash only ties the file to the signed list, and the list is not checked for a version.
    // This comparison catches another release's files served under the new number.
    if (*answered != version) {
        remove_quietly(staging);
        fail("新下载的组件报告的版本 " + *answered + " 与发布版本 " + version + " 不符");
    }
    install(staged, current, previous_extractor_path(request.directory));
    remove_quietly(staging);
    stage("下载组件已更新到 " + version);
    return {version, current, false};
}

// Tries the previous copy before touching the current one, so a copy that cannot run replaces
// nothing. The replaced copy is not kept, and a second call finds no previous file and throws.
// Errors are thrown directly because fail would word them as a failed update.
std::string restore_previous_extractor(const fs::path& directory) {
    const fs::path previous = previous_extractor_path(directory);
    std::error_code error;
    if (!fs::is_regular_file(previous, error)) throw ClipwellError("没有可恢复的上一版本。");
    const std::optional<std::string> version = extractor_version(previous);
    if (!version) throw ClipwellError("上一版本的下载组件无法运行，未恢复。");
    try {
        platform::replace_file(previous, directory / extractor_file_name());
        platform::sync_directory(directory);
    } catch (const std::exception& failure) {
        throw ClipwellError(std::string("恢复上一版本失败（") + failure.what() + "）。");
    }
    return *version;
}

}  // namespace clipwell
