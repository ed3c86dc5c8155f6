/*
 * Works through an xlsx table of conversion jobs, one row after another, and keeps each row's
 * state in the table itself so that a later run can pick up where an earlier one ended. A run
 * resolves the path, takes the lock file, clears abandoned temporaries, creates a missing table
 * and only then loads it. Each row is read, skipped or converted through the callbacks in the
 * BatchRun, and its state is written back by replacing the whole workbook. The lock has to be held
 * from the clean-up to the last row, because the removal and the row updates assume a single
 * writer.
 */
#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <random>

#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/progress.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/temporary_file.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/transcription/transcript.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

struct XlsxWriterDeleter {
    // Only for workbooks abandoned half way; a finished one is written and freed by workbook_close.
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

// "." + base name without extension + "-" + random part + ".tmp.xlsx", beside the workbook. Only the holder
// of the workbook's lock creates such names, so any found while holding it were left by a killed batch.
std::string temporary_prefix(const fs::path& workbook) {
    return "." + path_to_utf8(workbook.stem()) + "-";
}
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp.xlsx";

fs::path temporary_workbook_path(const fs::path& workbook) {
    std::random_device random;
    // Two 32-bit numbers print as 16 hex digits and the terminator fills the 17th byte, so
    // tasks.xlsx gives a name such as .tasks-0123456789abcdef.tmp.xlsx.
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", random(), random());
    return workbook.parent_path() /
           path_from_utf8(temporary_prefix(workbook) + part + std::string(TEMPORARY_SUFFIX));
}

void remove_abandoned_temporaries(const fs::path& workbook) {
    const std::string prefix = temporary_prefix(workbook);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workbook.parent_path(), error)) {
        const std::string name = path_to_utf8(entry.path().filename());
        // The name must be longer than prefix and suffix together, so that the two cannot overlap
        // and a random part lies between them.
        if (name.size() > prefix.size() + TEMPORARY_SUFFIX.size() && name.starts_with(prefix) &&
            name.ends_with(TEMPORARY_SUFFIX) && entry.is_regular_file(error)) {
            fs::remove(entry.path(), error);
        }
    }
}

bool is_access_denied(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

// The lock files that spreadsheet programs leave beside a workbook they have open: LibreOffice's
// ".~lock.{name}#" and the "~${name}" owner file of Excel and WPS. On Windows the open file itself refuses
// access; elsewhere these files are the only sign, and saving past them would lose the user's later save.
std::optional<fs::path> spreadsheet_lock(const fs::path& workbook) {
    const std::string name = path_to_utf8(workbook.filename());
    for (const std::string& lock : {".~lock." + name + "#", "~$" + name}) {
        const fs::path candidate = workbook.parent_path() / path_from_utf8(lock);
        std::error_code error;
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::string save_denied_message(const fs::path& path) {
    return "无法保存 " + path_to_utf8(path.filename()) + "，请先关闭 Excel/WPS。";
}

std::string new_workbook_failed(const fs::path& path, const std::string& reason) {
    return "无法新建批处理表格 " + path_to_utf8(path) + "：" + reason;
}

std::string read_denied_message(const fs::path& path) {
    return "无法读取批处理表格，请先关闭 Excel/WPS：" + path_to_utf8(path);
}

[[noreturn]] void raise_writer_error(const std::string& what, lxw_error error) {
    throw std::runtime_error(what + "（" + lxw_strerror(error) + "）");
}

std::string expected_headers() {
    std::string text;
    for (const auto header : BATCH_HEADERS) {
        if (!text.empty()) text += "、";
        text += header;
    }
    return text;
}

// weakly_canonical follows links in the part of the path that exists and keeps the rest, so a
// workbook that is yet to be created resolves too.
fs::path resolved(const fs::path& path) {
    return fs::weakly_canonical(fs::absolute(path));
}

// libxlsxwriter can only write new files, so the table is built in a scratch file, read back as a
// Workbook and stored by save_batch_workbook; the first version thereby passes the same checks and
// replacement as each later save.
fs::path create_new_workbook(const fs::path& path) {
    fs::create_directories(resolved(path).parent_path());
    const TemporaryFile scratch(temporary_workbook_path(resolved(path)));
    {
        std::unique_ptr<lxw_workbook, XlsxWriterDeleter> book(
            workbook_new(path_to_utf8(scratch.path()).c_str()));
        if (!book) throw std::runtime_error("无法开始新的工作簿");
        lxw_worksheet* sheet = workbook_add_worksheet(book.get(), std::string(BATCH_SHEET_NAME).c_str());
        lxw_format* bold = workbook_add_format(book.get());
        if (!sheet || !bold)
            throw std::runtime_error("无法添加工作表“" + std::string(BATCH_SHEET_NAME) + "”");
        format_set_bold(bold);
        for (lxw_col_t column = 0; column < BATCH_HEADERS.size(); ++column) {
            const std::string header(BATCH_HEADERS[column]);
            // libxlsxwriter counts rows and columns from 0: row 0 here is the row that the loader
            // reads as 1.
            if (const lxw_error error = worksheet_write_string(sheet, 0, column, header.c_str(), bold)) {
                raise_writer_error("无法写入表头", error);
            }
            if (const lxw_error error =
                    worksheet_set_column(sheet, column, column, BATCH_COLUMN_WIDTHS[column], nullptr)) {
                raise_writer_error("无法设置列宽", error);
            }
        }
        worksheet_freeze_panes(sheet, 1, 0);
        if (const lxw_error error = worksheet_autofilter(sheet, 0, 0, 0, BATCH_HEADERS.size() - 1)) {
            raise_writer_error("无法设置筛选", error);
        }
        // workbook_close frees the workbook even when it fails, so the owner must let go first or
        // the deleter would free it again. The file is complete only after this call, hence the
        // block ends before the file is read back.
        const lxw_error error = workbook_close(book.release());
        if (error) raise_writer_error("无法写出新的工作簿", error);
    }
    save_batch_workbook(Workbook::from_bytes(read_text_file(scratch.path())), path);
    return path;
}

}  // namespace

fs::path create_batch_workbook(const fs::path& path) {
    try {
        return create_new_workbook(path);
    } catch (const ClipwellError&) {
        // A ClipwellError already carries a message for the user, such as the advice to close
        // Excel, and passes without the prefix about creating the table.
        throw;
    } catch (const OsError& error) {
        throw ClipwellError(new_workbook_failed(path, file_error_reason(error.code())),
                            std::current_exception());
    } catch (const fs::filesystem_error& error) {
        throw ClipwellError(new_workbook_failed(path, file_error_reason(error.code())),
                            std::current_exception());
    } catch (const std::exception& error) {
        throw ClipwellError(new_workbook_failed(path, error.what()), std::current_exception());
    }
}

void save_batch_workbook(const Workbook& workbook, const fs::path& path) {
    // A link to the workbook stays a link: the file it points to is the one replaced.
    const fs::path target = resolved(path);
    fs::create_directories(target.parent_path());
    const TemporaryFile cleanup(temporary_workbook_path(target));
    const fs::path& temporary = cleanup.path();
    try {
        if (spreadsheet_lock(target)) throw ClipwellError(save_denied_message(path));
        // An empty file comes first, so a folder that refuses new files is noticed before the
        // workbook is serialised.
        write_text_file(temporary, "");
        const std::string bytes = workbook.to_bytes();
        write_text_file(temporary, bytes);
        atomic_replace(temporary, target);
    } catch (const OsError& error) {
        // Only a refusal is explained by an open spreadsheet program; other failures, such as a
        // full disk, go on unchanged.
        if (is_access_denied(error.code()))
            throw ClipwellError(save_denied_message(path), std::current_exception());
        throw;
    } catch (const fs::filesystem_error& error) {
        if (is_access_denied(error.code()))
            throw ClipwellError(save_denied_message(path), std::current_exception());
        throw;
    }
}

LoadedBatchWorkbook _load_batch_workbook(const fs::path& path) {
    if (const auto lock = spreadsheet_lock(path)) {
        throw ClipwellError(
            "批处理表格正被电子表格程序打开，请先关闭 Excel/WPS/LibreOffice（若已关闭，请删除锁文件 " +
            path_to_utf8(*lock) + "）：" + path_to_utf8(path));
    }
    std::string bytes;
    try {
        bytes = read_text_file(path);
    } catch (const OsError& error) {
        if (is_access_denied(error.code()))
            throw ClipwellError(read_denied_message(path), std::current_exception());
        throw;
    }
    try {
        LoadedBatchWorkbook loaded{Workbook::from_bytes(bytes), nullptr};
        loaded.sheet = loaded.workbook.find_sheet(BATCH_SHEET_NAME);
        if (!loaded.sheet) {
            throw ClipwellError("批处理表格缺少工作表“" + std::string(BATCH_SHEET_NAME) + "”：" +
                                path_to_utf8(path));
        }
        // Columns count from 1 and the header array from 0. Cell text is stripped before the
        // comparison, and columns to the right of the expected ones are not looked at.
        for (int column = 1; column <= static_cast<int>(BATCH_HEADERS.size()); ++column) {
            if (_batch_cell_text(loaded.sheet->cell(1, column)) != BATCH_HEADERS[column - 1]) {
                throw ClipwellError("批处理表格表头不正确，应为：" + expected_headers());
            }
        }
        return loaded;
    } catch (const XlsxTooLargeError&) {
        throw ClipwellError("批处理表格解压后超过 " + std::to_string(XLSX_TOTAL_MAX_BYTES / (1024 * 1024)) +
                                " MiB 的上限，不是正常的任务表格：" + path_to_utf8(path),
                            std::current_exception());
    } catch (const XlsxFormatError&) {
        throw ClipwellError("批处理表格不是有效的 xlsx 文件：" + path_to_utf8(path),
                            std::current_exception());
    }
}

std::string _batch_cell_text(const CellValue& value) {
    return value.kind == CellKind::empty ? std::string() : strip(value.text);
}

// Relative entries start at the folder of the real workbook, not at the current directory: with
// /data/tasks.xlsx, videos/a.mp4 means /data/videos/a.mp4.
fs::path _batch_path(std::string_view value, const fs::path& workbook_path) {
    fs::path path = expand_user(path_from_utf8(value));
    if (path.is_relative()) path = resolved(workbook_path).parent_path() / path;
    return resolved(path);
}

namespace {

// One pass over the rows of a loaded, locked workbook.
class RowLoop {
  public:
    RowLoop(const fs::path& path, const BatchRun& run)
        : path_(path), run_(run), loaded_(_load_batch_workbook(path)) {}

    BatchSummary run() {
        const int last_row = loaded_.sheet->last_row();
        // Row 1 holds the headers. An interrupt between rows leaves the next row as it was.
        for (int row = 2; row <= last_row; ++row) {
            if (interrupted()) throw DownloadCancelled();
            run_row(row);
        }
        return summary_;
    }

  private:
    bool interrupted() const { return run_.interrupted && run_.interrupted(); }

    std::string text(int row, int column) const { return _batch_cell_text(loaded_.sheet->cell(row, column)); }

    // Writes the status into column 3 and the result into column 4, then saves the whole table.
    // Without a result column 4 is cleared, so a running or failed row cannot show an older path.
    // A save that fails ends the batch, since its exception is not caught in the loop.
    void record(int row, std::string_view status, const std::optional<fs::path>& output = std::nullopt) {
        loaded_.sheet->set_text(row, 3, status);
        if (output)
            loaded_.sheet->set_text(row, 4, path_to_utf8(*output));
        else
            loaded_.sheet->clear(row, 4);
        save_batch_workbook(loaded_.workbook, path_);
    }

    // Done is believed only while the result still exists and has the name that the current mode
    // produces: a row finished with a transcript is converted again when articles are asked for,
    // and so is one whose file was deleted.
    bool finished_before(const std::string& status, const std::string& output) const {
        if (status != BATCH_STATUS_DONE || output.empty()) return false;
        const fs::path result = _batch_path(output, path_);
        std::error_code error;
        return fs::is_regular_file(result, error) &&
               result.filename() == (run_.transcribe_only ? TRANSCRIPT_TXT_NAME : ARTICLE_MARKDOWN_NAME);
    }

    fs::path produce(const std::string& local, const std::string& address) const {
        fs::path result;
        // A local file wins when a row has both entries.
        if (!local.empty()) {
            const fs::path file = _batch_path(local, path_);
            std::error_code error;
            if (!fs::is_regular_file(file, error))
                throw ClipwellError("本地视频文件不存在：" + path_to_utf8(file));
            result = run_.run_local(file);
        } else {
            result = run_.run_online(address);
        }
        result = resolved(result);
        std::error_code error;
        if (!fs::is_regular_file(result, error))
            throw ClipwellError("转换未生成输出文件：" + path_to_utf8(result));
        return result;
    }

    void run_row(int row) {
        const std::string local = text(row, 1);
        const std::string address = text(row, 2);
        const std::string status = text(row, 3);
        const std::string output = text(row, 4);
        if (local.empty() && address.empty()) return;
        // Finished rows must return before the running mark, which would clear their output path.
        if (finished_before(status, output)) {
            ++summary_.skipped;
            return;
        }
        // In a run that reaches its end, processed equals completed plus failed; skipped rows are
        // counted apart.
        ++summary_.processed;
        if (status == BATCH_STATUS_RUNNING) {
            std::cout << "[batch] 第 " << row << " 行检测到上次中断，正在恢复" << std::endl;
        }
        // Saved before the work starts, so that a killed process leaves this mark behind and the
        // next run can report the recovery.
        record(row, BATCH_STATUS_RUNNING);

        fs::path result;
        try {
            result = produce(local, address);
        } catch (const DownloadCancelled&) {
            // An interrupted row is not done, so the next run converts it again; the exception
            // ends this batch.
            record(row, BATCH_STATUS_INTERRUPTED);
            throw;
        } catch (...) {
            // Ctrl+C reaches child processes too, so the row may fail with their error instead of a
            // cancellation: while an interrupt is pending, every failure is the interrupt.
            if (interrupted()) {
                record(row, BATCH_STATUS_INTERRUPTED);
                throw DownloadCancelled();
            }
            const std::string failure = error_message(std::current_exception());
            ++summary_.failed;
            // The limit counts the prefix too. Invalid bytes are repaired before the cut, which
            // counts whole characters; stderr gets the full text.
            record(row, code_point_prefix(valid_utf8(std::string(BATCH_STATUS_FAILED_PREFIX) + failure),
                                          FAILURE_TEXT_MAX_CHARS));
            std::cerr << "[batch] 第 " << row << " 行失败：" << failure << std::endl;
            return;
        }
        ++summary_.completed;
        record(row, BATCH_STATUS_DONE, result);
    }

    // Both references must outlive the loop object; _run_batch_rows keeps the path as a local and
    // gets the run from its caller.
    const fs::path& path_;
    const BatchRun& run_;
    LoadedBatchWorkbook loaded_;
    BatchSummary summary_;
};

}  // namespace

namespace {

std::string lock_failed(const fs::path& lock_path, const std::error_code& code) {
    return "无法创建批处理锁文件 " + path_to_utf8(lock_path) + "：" + file_error_reason(code);
}

}  // namespace

BatchSummary _run_batch_rows(const fs::path& workbook_path, const BatchRun& run) {
    fs::path path = fs::absolute(expand_user(workbook_path));
    // Computed anew after `path` is resolved; the first value serves the error message when
    // resolving itself fails.
    const auto lock_file = [&] { return fs::path(path) += ".lock"; };
    fs::path lock_path = lock_file();
    std::optional<platform::FileLock> lock;
    try {
        // The lock belongs to the real file, so two links to one table compete for the same lock:
        // /data/tasks.xlsx is guarded by /data/tasks.xlsx.lock.
        path = resolved(path);
        lock_path = lock_file();
        fs::create_directories(path.parent_path());
        lock = platform::FileLock::try_acquire(lock_path);
    } catch (const OsError& error) {
        throw ClipwellError(lock_failed(lock_path, error.code()), std::current_exception());
    } catch (const fs::filesystem_error& error) {
        throw ClipwellError(lock_failed(lock_path, error.code()), std::current_exception());
    }
    if (!lock) throw ClipwellError("另一个批处理正在运行，请勿重复启动：" + path_to_utf8(path));
    // Comes after the lock: without it these files could belong to a batch that is still saving.
    remove_abandoned_temporaries(path);
    std::error_code error;
    if (!fs::exists(path, error)) create_batch_workbook(path);
    RowLoop loop(path, run);
    return loop.run();
}

}  // namespace clipwell
