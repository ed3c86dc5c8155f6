#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "test_support.h"

// Workbooks of real spreadsheet programs: LibreOffice Calc (headless) and openpyxl write them, the batch
// edits them, and both programs read the result back. Everything they see must be as before, except the
// status and output cells of the rows the batch ran.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::TempDir;
using nlohmann::json;

const fs::path HERE = BATCH_TEST_DIR;

std::string run_program(const std::vector<std::string>& arguments) {
    ChildProcessSpec spec;
    spec.arguments = arguments;
    const ChildProcessResult result = run_child_process(spec);
    EXPECT_TRUE(result.succeeded()) << arguments[0] << " " << arguments[1] << ": " << result.stderr_text;
    return result.stdout_text;
}

// Cells, fonts and sheet settings as openpyxl or LibreOffice (through a flat-XML copy) see them.
json probe(const std::string& reader, const fs::path& file) {
    const std::string out = run_program(
        {"/usr/bin/python3", path_to_utf8(HERE / "workbook_probe.py"), reader, path_to_utf8(file)});
    return json::parse(out.empty() ? "null" : out);
}

// One LibreOffice run converts several files (each start costs many seconds); a private profile keeps it
// away from any other LibreOffice on the machine.
std::vector<fs::path> libreoffice_convert(const std::vector<fs::path>& files, const std::string& format,
                                          const fs::path& out_dir, const fs::path& profile) {
    std::vector<std::string> arguments = {"libreoffice",
                                          "-env:UserInstallation=file://" + path_to_utf8(profile),
                                          "--headless",
                                          "--convert-to",
                                          format,
                                          "--outdir",
                                          path_to_utf8(out_dir)};
    std::vector<fs::path> converted;
    for (const auto& file : files) {
        arguments.push_back(path_to_utf8(file));
        fs::path result = out_dir / file.filename();
        converted.push_back(result.replace_extension(format));
    }
    run_program(arguments);
    for (const auto& result : converted) EXPECT_TRUE(fs::is_regular_file(result)) << result;
    return converted;
}

// What a batch may change: the cells named in `changes` (values only; a cell that was there keeps its font,
// fill, format and comment). Everything else, in every sheet, must read exactly as before.
void expect_only_changes(json before, json after, const std::map<std::string, std::string>& changes) {
    json& old_cells = before["视频任务"]["cells"];
    json& new_cells = after["视频任务"]["cells"];
    for (const auto& [cell, value] : changes) {
        SCOPED_TRACE(cell);
        ASSERT_TRUE(new_cells.contains(cell));
        EXPECT_EQ(new_cells[cell]["value"], value);
        if (old_cells.contains(cell)) {
            json old_style = old_cells[cell], new_style = new_cells[cell];
            old_style.erase("value");
            new_style.erase("value");
            EXPECT_EQ(new_style, old_style);
        }
        old_cells.erase(cell);
        new_cells.erase(cell);
    }
    EXPECT_EQ(after.dump(2), before.dump(2));
}

// The width Excel stores for a column that shows `characters` characters of the default font.
double stored_width(int characters) {
    return std::floor((characters * 7 + 5) / 7.0 * 256) / 256;
}

struct FakeRows {
    fs::path out;
    int produced = 0;
    BatchRun run() {
        BatchRun run;
        run.run_local = [this](const fs::path&) { return produce(); };
        run.run_online = [this](const std::string&) { return produce(); };
        return run;
    }
    fs::path produce() {
        const fs::path article = out / std::to_string(++produced) / "article.md";
        fs::create_directories(article.parent_path());
        write_text_file(article, "# 文章\n");
        return article;
    }
};

TEST(BatchInterop, SpreadsheetProgramsReadWhatTheBatchWritesAndKeepTheirOwnWork) {
    ASSERT_TRUE(find_executable("libreoffice"))
        << "LibreOffice Calc is part of the test set-up (scripts/setup.sh)";
    TempDir dir;
    const fs::path profile = dir / "libreoffice-profile";

    // Three workbooks: the one the batch creates, one saved by LibreOffice, one saved by openpyxl. Each sits
    // in its own folder with the local clip its first row names relative to the workbook.
    const fs::path created = dir / "created" / "video_tasks.xlsx";
    create_batch_workbook(created);
    const fs::path calc_dir = dir / "calc", openpyxl_dir = dir / "openpyxl";
    for (const auto& folder : {calc_dir, openpyxl_dir}) {
        fs::create_directories(folder / "clips");
        write_text_file(folder / "clips" / "talk.mp4", "clip");
    }
    fs::copy_file(HERE / "libreoffice_tasks.fods", calc_dir / "video_tasks.fods");
    const fs::path calc =
        libreoffice_convert({calc_dir / "video_tasks.fods"}, "xlsx", calc_dir, profile).at(0);
    const fs::path openpyxl = openpyxl_dir / "video_tasks.xlsx";
    run_program({"/usr/bin/python3", path_to_utf8(HERE / "workbook_probe.py"), "make-openpyxl",
                 path_to_utf8(openpyxl)});

    const fs::path before_dir = dir / "before";
    fs::create_directories(before_dir);
    for (const auto& [from, name] :
         {std::pair{created, "created.xlsx"}, {calc, "calc.xlsx"}, {openpyxl, "openpyxl.xlsx"}}) {
        fs::copy_file(from, before_dir / name);
    }
    const std::vector<fs::path> calc_before = libreoffice_convert(
        {before_dir / "created.xlsx", before_dir / "calc.xlsx", before_dir / "openpyxl.xlsx"}, "fods",
        before_dir, profile);

    {
        SCOPED_TRACE("the workbook a first run creates");
        const json seen = probe("openpyxl", created);
        EXPECT_EQ(seen["sheets"], json::array({"视频任务"}));
        const json& sheet = seen["视频任务"];
        EXPECT_EQ(sheet["freeze"], "A2");
        EXPECT_EQ(sheet["filter"], "A1:D1");
        const std::vector<std::pair<std::string, int>> widths = {{"A", 42}, {"B", 52}, {"C", 28}, {"D", 58}};
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const auto& [column, characters] = widths[i];
            EXPECT_EQ(sheet["widths"][column], stored_width(characters)) << column;
            EXPECT_EQ(sheet["cells"][column + "1"]["value"], BATCH_HEADERS[i]);
            EXPECT_EQ(sheet["cells"][column + "1"]["bold"], true);
        }
        const json calc_seen = probe("fods", calc_before.at(0));
        EXPECT_EQ(calc_seen["sheets"], json::array({"视频任务"}));
        EXPECT_EQ(calc_seen["视频任务"]["cells"]["D1"]["value"], "输出文件路径");
        EXPECT_EQ(calc_seen["视频任务"]["cells"]["D1"]["bold"], true);
    }

    struct Case {
        const char* name;
        fs::path workbook;
        fs::path calc_before;
    };
    const std::vector<Case> cases = {{"saved by LibreOffice Calc", calc, calc_before.at(1)},
                                     {"saved by openpyxl", openpyxl, calc_before.at(2)}};
    std::vector<std::pair<json, std::map<std::string, std::string>>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json before = probe("openpyxl", c.workbook);
        ASSERT_EQ(before["sheets"], json::array({"视频任务", "说明"}));
        FakeRows rows{c.workbook.parent_path() / "out"};
        EXPECT_EQ(_run_batch_rows(c.workbook, rows.run()), (BatchSummary{2, 2, 0, 0}));
        const std::map<std::string, std::string> changes = {
            {"C2", "已完成"},
            {"D2", path_to_utf8(fs::canonical(rows.out / "1" / "article.md"))},
            {"C3", "已完成"},
            {"D3", path_to_utf8(fs::canonical(rows.out / "2" / "article.md"))}};
        expect_only_changes(before, probe("openpyxl", c.workbook), changes);
        expected.emplace_back(probe("fods", c.calc_before), changes);
    }

    // LibreOffice opens the edited workbooks and sees the same.
    const fs::path after_dir = dir / "after";
    fs::create_directories(after_dir);
    fs::copy_file(calc, after_dir / "calc.xlsx");
    fs::copy_file(openpyxl, after_dir / "openpyxl.xlsx");
    const std::vector<fs::path> calc_after = libreoffice_convert(
        {after_dir / "calc.xlsx", after_dir / "openpyxl.xlsx"}, "fods", after_dir, profile);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("LibreOffice reading the workbook ") + cases[i].name);
        expect_only_changes(expected[i].first, probe("fods", calc_after.at(i)), expected[i].second);
    }
}

}  // namespace
}  // namespace clipwell
