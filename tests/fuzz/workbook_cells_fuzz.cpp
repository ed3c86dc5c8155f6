// A user's workbook: the XML parts a spreadsheet program writes, packed into an xlsx package, then read cell
// by cell and edited as the batch does. Input: workbook part, NUL, its relationships, NUL, the sheet, NUL,
// the shared strings. Reading the batch sheet's rows and writing a status back must end in the program's own
// errors for any content.
#include <algorithm>

#include "clipwell/batch/workbook.h"
#include "clipwell/foundation/errors.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = clipwell::fuzz::input_parts(clipwell::fuzz::input_text(data, size), 4);
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    clipwell::XlsxPackage package;
    package.parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"xl/workbook.xml", part(0)},
        {"xl/_rels/workbook.xml.rels", part(1)},
        {"xl/worksheets/sheet1.xml", part(2)},
        {"xl/sharedStrings.xml", part(3)},
    };
    try {
        clipwell::Workbook workbook = clipwell::Workbook::from_bytes(clipwell::write_xlsx_package(package));
        for (const std::string& name : workbook.sheet_names()) {
            clipwell::Worksheet* sheet = workbook.find_sheet(name);
            if (sheet == nullptr) continue;
            const int last = std::min(sheet->last_row(), 64);
            for (int row = 1; row <= last; ++row) {
                for (int column = 1; column <= 4; ++column) (void)sheet->cell(row, column);
            }
            sheet->set_text(2, 3, "处理中");
            sheet->clear(2, 4);
        }
        (void)clipwell::Workbook::from_bytes(workbook.to_bytes());
    } catch (const clipwell::ClipwellError&) {
    } catch (const clipwell::XlsxFormatError&) {
    }
    return 0;
}
