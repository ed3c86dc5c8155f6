/*
 * Checks the xlsx code at two levels: the package, a list of named parts packed into a zip, and
 * the workbook, which finds sheets in those parts and reads or edits cells. Most tests start from
 * sample_package(), change it where needed, pack it with write_xlsx_package and read the bytes
 * back, so packing and unpacking are exercised as well. The edit test then looks at the result
 * twice, once as cells through a new Workbook and once as raw XML, because formatting and
 * untouched parts do not show in cell values.
 */
#include <gtest/gtest.h>

#include "clipwell/batch/workbook.h"
#include "clipwell/batch/xlsx_package.h"

// The xlsx layer on hand-made packages that hold every cell form spreadsheet programs write; workbooks of
// real spreadsheet programs are covered by the interoperability tests.
namespace clipwell {
namespace {

constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used twice over: as the namespace of the r:id attributes in the workbook part and as the base of
// the Type of each relationship built below.
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The arguments are pasted in without escaping, so they must not contain quotes, "&" or "<". A
// target may be relative to the source part's folder or start with "/" to count from the package
// root; the sample uses both.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + REL_NS + "/" + type + "\" Target=\"" + target + "\"/>";
}

// Two sheets (the task sheet second, its cells written with an "x:" namespace prefix as some libraries do),
// shared strings with rich text and phonetic runs, a calculation chain and column and row styles.
XlsxPackage sample_package() {
    // The namespace of the relationship list itself, which is a different one from REL_NS.
    const std::string rels_open =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Other tests lean on details here. The content types part stands first and carries a time
    // stamp. The task sheet is listed second but stored in sheet1.xml, so it is found by
    // relationship id and not by position. Row 2 has cells without references and the row after it
    // has no number, so both must be counted on from what precedes them. Row 4 is absent and row 7
    // is the last. Column D has style 2, row 7 style 4 and cell D5 style 3.
    XlsxPackage package;
    package.parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/calcChain.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/></"
         "Types>",
         1500000000},
        {"_rels/", "", 0},
        {"_rels/.rels",
         rels_open + relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
        {"xl/workbook.xml",
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"") +
             MAIN_NS + "\" xmlns:r=\"" + REL_NS +
             "\"><sheets><sheet name=\"说明\" sheetId=\"2\" r:id=\"rId2\"/>"
             "<sheet name=\"视频任务\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
             "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
             "视频任务!$A$1:$D$1</definedName></definedNames></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         rels_open + relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
             relationship("rId2", "worksheet", "/xl/worksheets/sheet2.xml") +
             relationship("rId3", "sharedStrings", "sharedStrings.xml") +
             relationship("rId4", "calcChain", "calcChain.xml") + "</Relationships>"},
        {"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + MAIN_NS +
                                     "\" count=\"4\" uniqueCount=\"4\">"
                                     "<si><t>本地视频文件路径</t></si>"
                                     "<si><t xml:space=\"preserve\">  在线视频地址 </t></si>"
                                     "<si><r><rPr><b/></rPr><t>富</t></r><r><t xml:space=\"preserve\"> "
                                     "文本</t></r><rPh sb=\"0\" eb=\"1\"><t>ふ</t></rPh></si>"
                                     "<si><t>a_x000D_b _x005F_x0041_</t></si></sst>"},
        {"xl/calcChain.xml",
         std::string("<calcChain xmlns=\"") + MAIN_NS + "\"><c r=\"C5\" i=\"1\"/></calcChain>"},
        {"xl/worksheets/sheet1.xml",
         std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<x:worksheet xmlns:x=\"") +
             MAIN_NS +
             "\">\n  <x:dimension ref=\"A1:E5\"/>\n"
             "  <x:cols><x:col min=\"4\" max=\"4\" width=\"58\" style=\"2\" customWidth=\"1\"/></x:cols>\n"
             "  <x:sheetData>\n"
             "    <x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" "
             "t=\"s\"><x:v>1</x:v></x:c>"
             "<x:c r=\"C1\" t=\"inlineStr\"><x:is><x:t>转换状态</x:t></x:is></x:c>"
             "<x:c r=\"D1\" t=\"inlineStr\"><x:is><x:t> </x:t></x:is></x:c></x:row>\n"
             "    <x:row r=\"2\" spans=\"1:2\"><x:c t=\"inlineStr\"><x:is><x:r><x:t>富</x:t></x:r><x:r><x:t>"
             " 文本</x:t></x:r></x:is></x:c><x:c t=\"s\"><x:v>2</x:v></x:c></x:row>\n"
             "    <x:row><x:c r=\"A3\"><x:v>42</x:v></x:c><x:c r=\"B3\" t=\"n\"><x:v>3.50</x:v></x:c>"
             "<x:c r=\"C3\"><x:v>4.2E+1</x:v></x:c><x:c r=\"E3\" t=\"e\"><x:v>#N/A</x:v></x:c></x:row>\n"
             "    <x:row r=\"5\"><x:c r=\"A5\" t=\"str\"><x:f>CONCAT(\"a\",\"b\")</x:f><x:v>ab</x:v></x:c>"
             "<x:c r=\"B5\"><x:f>1+1</x:f></x:c><x:c r=\"C5\"><x:f>1+1</x:f><x:v>2</x:v></x:c>"
             "<x:c r=\"D5\" s=\"3\"/><x:c r=\"E5\" t=\"s\"><x:v>3</x:v></x:c><x:c r=\"F5\" "
             "t=\"b\"><x:v>1</x:v></x:c>"
             "</x:row>\n"
             "    <x:row r=\"7\" s=\"4\" customFormat=\"1\"><x:c r=\"F7\" "
             "t=\"b\"><x:v>0</x:v></x:c></x:row>\n"
             "  </x:sheetData>\n  <x:autoFilter ref=\"A1:D1\"/>\n</x:worksheet>"},
        {"xl/worksheets/sheet2.xml",
         std::string("<worksheet xmlns=\"") + MAIN_NS +
             "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>"},
    };
    return package;
}

// Row and column count from 1. A cell that is absent, has no value or lies outside the sheet is
// expected as kind empty with empty text, not as an error.
struct CellCase {
    const char* name;
    int row;
    int column;
    CellKind kind;
    std::string text;
};

TEST(WorkbookCells, ReadsEveryFormSpreadsheetProgramsWrite) {
    Workbook workbook = Workbook::from_bytes(write_xlsx_package(sample_package()));
    EXPECT_EQ(workbook.sheet_names(), (std::vector<std::string>{"说明", "视频任务"}));
    Worksheet* sheet = workbook.find_sheet("视频任务");
    ASSERT_NE(sheet, nullptr);
    // An unknown name gives a null pointer and no exception, so callers have to test the result.
    EXPECT_EQ(workbook.find_sheet("Sheet1"), nullptr);
    // The number of the last row present, not the count of rows: rows 4 and 6 do not exist.
    EXPECT_EQ(sheet->last_row(), 7);

    // Numbers come back in a normal form and not as written: "3.50" becomes "3.5", and "4.2E+1"
    // becomes "42.0" while a plain "42" keeps no decimal point. Phonetic text is left out of
    // shared strings. In the escaped case _x000D_ turns into a carriage return, and _x005F_ into
    // an underscore, so that the literal text "_x0041_" survives and is not read as "A".
    const std::vector<CellCase> cases = {
        {"shared string", 1, 1, CellKind::text, "本地视频文件路径"},
        {"shared string keeps its spaces", 1, 2, CellKind::text, "  在线视频地址 "},
        {"inline string", 1, 3, CellKind::text, "转换状态"},
        {"inline string of a blank", 1, 4, CellKind::text, " "},
        {"inline rich text, implicit column", 2, 1, CellKind::text, "富 文本"},
        {"shared rich text without its phonetic run", 2, 2, CellKind::text, "富 文本"},
        {"whole number, implicit row", 3, 1, CellKind::number, "42"},
        {"decimal", 3, 2, CellKind::number, "3.5"},
        {"exponent", 3, 3, CellKind::number, "42.0"},
        {"missing cell between cells", 3, 4, CellKind::empty, ""},
        {"error", 3, 5, CellKind::error, "#N/A"},
        {"text formula reads its cached value", 5, 1, CellKind::text, "ab"},
        {"formula never calculated", 5, 2, CellKind::empty, ""},
        {"number formula", 5, 3, CellKind::number, "2"},
        {"styled empty cell", 5, 4, CellKind::empty, ""},
        {"escaped characters", 5, 5, CellKind::text, "a\rb _x0041_"},
        {"true", 5, 6, CellKind::boolean, "TRUE"},
        {"false", 7, 6, CellKind::boolean, "FALSE"},
        {"missing row", 4, 1, CellKind::empty, ""},
        {"beyond the last row", 99, 1, CellKind::empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CellValue value = sheet->cell(c.row, c.column);
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.text, c.text);
    }
}

// Edits one sheet in the ways that can upset its surroundings, such as new cells, a new row and
// overwritten formulas, then checks three things: the new values, the old values, and the exact
// XML and parts around them.
TEST(WorkbookCells, EditsOnlyTheCellsItIsToldToAndKeepsEveryOtherPart) {
    const XlsxPackage original = sample_package();
    Workbook workbook = Workbook::from_bytes(write_xlsx_package(original));
    Worksheet& sheet = *workbook.find_sheet("视频任务");
    // The row says spans="1:2" and its two cells have no references, so their columns must be
    // worked out before the new cell can go behind them.
    sheet.set_text(2, 4, "/out/文章.md");            // new cell after the last one of a row with spans
    sheet.set_text(3, 4, "已完成");                  // new cell between two cells
    sheet.set_text(5, 3, "处理中");                  // a formula cell (listed in the calculation chain)
    sheet.set_text(7, 3, "失败：x");                 // a new cell in a row with its own style
    // Three kinds of text that cannot be stored as they stand: the escape character is not allowed
    // in XML, a literal "_x0041_" would be read back as "A", and 0xFF is not UTF-8. The first two
    // return unchanged, while the bad byte becomes the replacement character U+FFFD.
    sheet.set_text(9, 3, "  \x1b[31m_x0041_ \xFF");  // a new row; characters XML cannot carry; bad UTF-8
    // A5 holds a formula with a cached value. Both must go, or a spreadsheet program would
    // calculate the text again.
    sheet.clear(5, 1);
    sheet.clear(8, 4);  // nothing there: nothing to do

    // The workbook is turned into bytes twice, once to look at the raw parts and once to read the
    // cells, so to_bytes must be repeatable.
    const XlsxPackage saved = read_xlsx_package(workbook.to_bytes());
    Workbook reread = Workbook::from_bytes(workbook.to_bytes());
    Worksheet& again = *reread.find_sheet("视频任务");
    EXPECT_EQ(again.cell(2, 4).text, "/out/文章.md");
    EXPECT_EQ(again.cell(3, 4).text, "已完成");
    EXPECT_EQ(again.cell(5, 3).text, "处理中");
    EXPECT_EQ(again.cell(7, 3).text, "失败：x");
    EXPECT_EQ(again.cell(9, 3).text, "  \x1b[31m_x0041_ \xEF\xBF\xBD");
    EXPECT_EQ(again.cell(5, 1).kind, CellKind::empty);
    EXPECT_EQ(again.last_row(), 9);
    // Cells next to the edited ones, in each of the rows that held data. They cover shared,
    // inline, rich, numeric, error, escaped and boolean values.
    for (const auto& [row, column, text] :
         std::vector<std::tuple<int, int, std::string>>{{1, 1, "本地视频文件路径"},
                                                        {2, 1, "富 文本"},
                                                        {2, 2, "富 文本"},
                                                        {3, 3, "42.0"},
                                                        {3, 5, "#N/A"},
                                                        {5, 5, "a\rb _x0041_"},
                                                        {5, 6, "TRUE"}}) {
        SCOPED_TRACE(::testing::Message() << row << "," << column);
        EXPECT_EQ(again.cell(row, column).text, text);
    }
    // The other sheet takes its text from the same shared strings, so it would change if an edit
    // had renumbered or rewritten them.
    EXPECT_EQ(reread.find_sheet("说明")->cell(1, 1).text, "本地视频文件路径");

    // Every other part is written back byte for byte, in its place; the calculation chain, which named the
    // overwritten formula, is gone with its two references.
    std::vector<std::string> names;
    for (const auto& part : saved.parts) names.push_back(part.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
    // The content types and the workbook's relationships are not in this list because each loses
    // its calculation chain entry, and sheet1.xml is not because it was edited.
    for (const char* name :
         {"_rels/.rels", "xl/workbook.xml", "xl/sharedStrings.xml", "xl/worksheets/sheet2.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(saved.find(name)->data, original.find(name)->data);
    }
    // The part's text was rewritten to drop an entry, yet its time stamp is kept.
    EXPECT_EQ(saved.find("[Content_Types].xml")->modified, 1500000000);
    EXPECT_EQ(saved.find("[Content_Types].xml")->data.find("calcChain"), std::string::npos);
    EXPECT_EQ(saved.find("xl/_rels/workbook.xml.rels")->data.find("calcChain"), std::string::npos);
    // Removing one relationship must leave its neighbours; without this one the cells of type "s"
    // could not be resolved.
    EXPECT_NE(saved.find("xl/_rels/workbook.xml.rels")->data.find("sharedStrings"), std::string::npos);

    const std::string& xml = saved.find("xl/worksheets/sheet1.xml")->data;
    // Reports the missing text itself and then returns npos, so a comparison that happens to hold
    // with npos cannot hide the failure. Calls whose result is unused just require the text to be
    // there.
    const auto at = [&](const std::string& needle) {
        const auto position = xml.find(needle);
        EXPECT_NE(position, std::string::npos) << needle;
        return position;
    };
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    // The format wants cells in column order, so D3 must stand between C3 and E3. Row 3 has no
    // style, so the new cell takes style 2 from column D. The sheet's "x:" prefix has to be used
    // for new elements too, and xml:space keeps outer blanks from being dropped.
    EXPECT_LT(at("<x:c r=\"C3\""),
              at("<x:c r=\"D3\" s=\"2\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\">"));
    EXPECT_LT(at("<x:c r=\"D3\""), at("<x:c r=\"E3\""));
    // The span grew from 1:2 to 1:4 to take in the new cell in column D.
    at("<x:row r=\"2\" spans=\"1:4\">");
    // Here the row has a style of its own, and the new cell takes that one.
    at("<x:c r=\"C7\" s=\"4\" t=\"inlineStr\">");
    // The old range A1:E5 is stretched to row 9, the lowest edit. The column stays E because the
    // edits reach no further than D, even though column F holds cells.
    at("<x:dimension ref=\"A1:E9\"/>");
    // The underscore of the literal "_x0041_" is itself escaped as _x005F_, which is what lets it
    // come back unchanged.
    at("_x001B_[31m_x005F_x0041_");
    at("<x:c r=\"D5\" s=\"3\"");
    // Clearing takes out the content and leaves the cell element in place, where a style could
    // still hang; the formula text is gone from the sheet, as checked next.
    at("<x:c r=\"A5\"");
    EXPECT_EQ(xml.find("CONCAT"), std::string::npos);
    // The line breaks and the filter after the cell data are kept as they were, so the edit did
    // not lay the rest of the sheet out anew.
    at("\n  <x:autoFilter ref=\"A1:D1\"/>\n</x:worksheet>");
    EXPECT_LT(at("<x:row r=\"7\""), at("<x:row r=\"9\""));
}

TEST(XlsxPackage, RefusesWhatIsNotAWorkbook) {
    EXPECT_THROW(read_xlsx_package("本地视频文件路径,在线视频地址\n"), XlsxFormatError);
    EXPECT_THROW(read_xlsx_package(""), XlsxFormatError);
    std::string truncated = write_xlsx_package(sample_package());
    // A zip keeps its directory at the end, so cutting the file in half loses the list of entries
    // although the first ones are still there.
    truncated.resize(truncated.size() / 2);
    EXPECT_THROW(Workbook::from_bytes(truncated), XlsxFormatError);

    XlsxPackage not_a_workbook = sample_package();
    // Relies on the content types being the first part of the sample.
    not_a_workbook.parts.erase(not_a_workbook.parts.begin());  // no content types: not an OPC package
    EXPECT_THROW(Workbook::from_bytes(write_xlsx_package(not_a_workbook)), XlsxFormatError);
    XlsxPackage broken_sheet = sample_package();
    broken_sheet.find("xl/worksheets/sheet1.xml")->data = "<x:worksheet";
    // Opening succeeds because a sheet is not parsed until it is asked for. The broken XML
    // therefore shows up in find_sheet, which callers must expect to throw.
    Workbook workbook = Workbook::from_bytes(write_xlsx_package(broken_sheet));
    EXPECT_THROW(workbook.find_sheet("视频任务"), XlsxFormatError);
}

TEST(XlsxPackage, UnpacksNoPartAndNoPackagePastTheLimits) {
    XlsxPackage package = sample_package();
    package.parts.push_back({"xl/media/a.bin", std::string(3000, 'a')});
    package.parts.push_back({"xl/media/b.bin", std::string(3000, 'b')});
    const std::string bytes = write_xlsx_package(package);
    // Adds up the unpacked sizes. The packed file is much smaller, since the two added parts are
    // runs of a single letter, so limits applied to the packed size would not be hit.
    std::size_t total = 0;
    for (const auto& part : package.parts) total += part.data.size();

    struct Case {
        const char* name;
        XlsxLimits limits;
        bool refused;
    };
    // Limits are inclusive. With 3000 bytes per part the two added parts just fit, which also
    // means that no part of the sample is larger; with 2999 they do not. The last case has parts
    // that each fit and fails on the sum alone, by one byte.
    const std::vector<Case> cases = {
        {"every part and the sum exactly at the limits", {.part_bytes = 3000, .total_bytes = total}, false},
        {"one part a byte over", {.part_bytes = 2999, .total_bytes = total}, true},
        {"the parts together a byte over", {.part_bytes = 3000, .total_bytes = total - 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            EXPECT_THROW(read_xlsx_package(bytes, c.limits), XlsxTooLargeError);
        } else {
            // The count includes the empty "_rels/" folder entry, which is kept as a part of its
            // own.
            EXPECT_EQ(read_xlsx_package(bytes, c.limits).parts.size(), package.parts.size());
        }
    }
}

// A target counts from the folder of its source part, so ".." from xl/worksheets leads to xl. A
// leading "/" counts from the package root, and an empty source stands for the package itself.
TEST(XlsxPackage, PartNamesResolveLikeRelationshipTargets) {
    struct Case {
        const char* source;
        const char* target;
        const char* expected;
    };
    for (const Case& c :
         std::vector<Case>{{"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                           {"xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"},
                           {"xl/worksheets/sheet1.xml", "../drawings/d.xml", "xl/drawings/d.xml"},
                           {"", "xl/workbook.xml", "xl/workbook.xml"},
                           {"", "./xl/workbook.xml", "xl/workbook.xml"}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(resolve_part_name(c.source, c.target), c.expected);
    }
    // The list of relationships lies in a "_rels" folder beside its source, under the source's
    // name with ".rels" added. For the package itself that name is empty, which leaves
    // "_rels/.rels".
    EXPECT_EQ(relationships_part_name("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    EXPECT_EQ(relationships_part_name(""), "_rels/.rels");
    // The arguments are row, then column, the reverse of the order in the text.
    EXPECT_EQ(cell_reference(12, 3), "C12");
    // Column letters have no zero digit: Z is 26, AA is 27 and AB is 1 * 26 + 2 = 28.
    EXPECT_EQ(cell_reference(1, 28), "AB1");
    EXPECT_EQ(parse_cell_reference("AB1"), std::make_pair(1, 28));
    // The pair (0, 0) means the text is no cell reference, which is unambiguous because valid rows
    // and columns start at 1. Row 0 and the absolute form with "$" are both refused.
    EXPECT_EQ(parse_cell_reference("A0"), std::make_pair(0, 0));
    EXPECT_EQ(parse_cell_reference("$A$1"), std::make_pair(0, 0));
}

}  // namespace
}  // namespace clipwell
