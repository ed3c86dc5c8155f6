/*
 * Writes files either in place or by replacement. A replacement goes through atomic_replace_with:
 * a producer fills a temporary file beside the target, which atomic_replace then syncs and renames
 * over it. The save_whole_file functions add a readable error on top of that path, while
 * save_private_file lets the raw error through. remove_abandoned_entries reads the process id back
 * out of names that temporary_sibling builds, so the two must change together.
 */
#include "clipwell/foundation/atomic_file.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/platform/files.h"
#include "clipwell/platform/processes.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

void write_whole_file(const fs::path& path, std::string_view content, platform::FileCreation creation,
                      platform::FileAccess access) {
    platform::WritableFile file(path, creation, access);
    file.write(content);
    file.close();
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
    // The process id separates running processes, the counter separates calls within one process
    // even in the same clock tick, and the stamp separates this run from an earlier one that had
    // the same id. "notes.md" becomes, say, "notes.md.tmp-4312-98765-0"; the id must stay first
    // after ".tmp-", where the cleanup looks for it.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path name = target.filename();
    name += ".tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(stamp) + "-" +
            std::to_string(counter++);
    return target.parent_path() / name;
}

bool process_running(long long pid) {
    return platform::process_running(pid);
}

void remove_abandoned_entries(const fs::path& directory, std::string_view name_prefix,
                              std::string_view marker) {
    std::error_code error;
    // A directory that cannot be opened sets `error` and skips the loop; a failed step ends it the
    // same way.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (!name.starts_with(name_prefix)) continue;
        // The last marker counts, because the target's own name may contain it too:
        // "a.tmp-1-b.tmp-4312-9-0" yields 4312.
        const std::size_t at = name.rfind(marker);
        if (at == std::string::npos) continue;
        const std::size_t digits = at + marker.size();
        const std::size_t dash = name.find('-', digits);
        // Only digits, and at least one, may stand before the dash. For ".tmp-4312-9-0" with the
        // marker ".tmp-", `digits` is 5 and `dash` is 9, so four digits are read. Up to 18 digits
        // always fit a long long, so stoll cannot overflow.
        if (dash == std::string::npos || dash == digits || dash - digits > 18 ||
            name.find_first_not_of("0123456789", digits) != dash) {
            continue;
        }
        const long long pid = std::stoll(name.substr(digits, dash - digits));
        // This process's own entries may be in use by another thread. An id since reused by an
        // unrelated process also keeps its entry, which errs on the side of not deleting.
        if (pid == platform::current_process_id() || platform::process_running(pid)) continue;
        if (!platform::owned_by_current_user(it->path())) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void atomic_replace(const fs::path& temporary, const fs::path& target) {
    try {
        // The data must reach the disk before the rename; otherwise a power cut could leave the
        // target's name on an incomplete file.
        platform::sync_file(temporary);
        platform::replace_file(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    // Makes the rename itself durable. It stands outside the try because the temporary name is
    // already gone and there is nothing left to remove.
    platform::sync_directory(target.parent_path());
}

void atomic_replace_with(const fs::path& target,
                         const std::function<void(const fs::path& temporary)>& produce) {
    const fs::path temporary = temporary_sibling(target);
    try {
        produce(temporary);
    } catch (...) {
        // Removing a file that `produce` never created is no error, and other failures are ignored
        // so that the original exception is the one that passes on.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    atomic_replace(temporary, target);
}

void atomic_write_file(const fs::path& target, std::string_view content) {
    atomic_replace_with(target, [&](const fs::path& temporary) {
        write_whole_file(temporary, content, platform::FileCreation::exclusive, platform::FileAccess::shared);
    });
}

void save_whole_file(const fs::path& target, std::string_view content) {
    save_whole_file_with(target, [&](const fs::path& temporary) {
        write_whole_file(temporary, content, platform::FileCreation::exclusive, platform::FileAccess::shared);
    });
}

void save_whole_file_with(const fs::path& target,
                          const std::function<void(const fs::path& temporary)>& produce) {
    try {
        atomic_replace_with(target, produce);
    } catch (const ClipwellError&) {
        throw;
    } catch (const std::exception& error) {
        std::error_code code;
        // `code` stays empty for an exception of neither type, which then gets the general reason.
        // Comparing with std::errc goes through the error's category, so a platform's own
        // disk-full code can match as well.
        if (const auto* os = dynamic_cast<const OsError*>(&error)) code = os->code();
        if (const auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code();
        const char* reason = code == std::errc::no_space_on_device ? "磁盘空间不足" : "无法写入文件";
        throw ClipwellError(
            "保存 " + path_to_utf8(target.filename()) + " 失败：" + reason + "（" + error.what() + "）",
            std::current_exception());
    }
}

void write_text_file(const fs::path& path, std::string_view content) {
    write_whole_file(path, content, platform::FileCreation::truncate, platform::FileAccess::shared);
}

// Truncates in place, so an interrupted write loses the old content; save_private_file keeps it
// until the new file is complete.
void write_private_file(const fs::path& path, std::string_view content) {
    write_whole_file(path, content, platform::FileCreation::truncate, platform::FileAccess::owner_only);
}

void save_private_file(const fs::path& target, std::string_view content) {
    atomic_replace_with(target, [&](const fs::path& temporary) {
        write_whole_file(temporary, content, platform::FileCreation::exclusive,
                         platform::FileAccess::owner_only);
    });
}

std::string read_text_file(const fs::path& path) {
    return platform::read_whole_file(path);
}

}  // namespace clipwell
