#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/batch/xlsx_package.h"

// The cells of a user's xlsx workbook, read and edited in place. Reading understands every form a
// spreadsheet program writes (shared strings, inline strings, rich text, numbers, booleans, errors, formulas
// with their cached values); editing changes only the cells it is asked to change, and saving writes every
// other part of the package, every other sheet and every other cell back as it was.
namespace clipwell {

enum class CellKind { empty, text, number, boolean, error };

// A cell's value with its text form: numbers as they read back ("42", "3.5", "1e+20"), booleans as the
// spreadsheet shows them ("TRUE", "FALSE"), errors as their code ("#N/A"). A formula reads as its cached
// value.
struct CellValue {
    CellKind kind = CellKind::empty;
    std::string text;
};

class Worksheet {
  public:
    // Rows and columns count from 1.
    CellValue cell(int row, int column) const;
    // Writes a text cell (kept in the sheet itself, so the shared strings stay as they were). The cell keeps
    // its style; a new cell takes the style of its row or column, as a spreadsheet program would show it.
    void set_text(int row, int column, std::string_view text);
    // Removes the cell's value (and formula), keeping its style.
    void clear(int row, int column);
    // The last row holding a cell, 0 for an empty sheet.
    int last_row() const;

    struct State;
    explicit Worksheet(std::unique_ptr<State> state);
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

  private:
    friend class Workbook;
    std::unique_ptr<State> state_;
};

class Workbook {
  public:
    // Throws XlsxFormatError when the bytes are not an xlsx workbook.
    static Workbook from_bytes(std::string_view bytes);

    std::vector<std::string> sheet_names() const;
    // The sheet called `name`, read on first use; null when there is none.
    Worksheet* find_sheet(std::string_view name);
    // The whole package with the edited sheets in it, as the bytes of an xlsx file.
    std::string to_bytes() const;

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

  private:
    struct SheetEntry {
        std::string name;
        std::string part;
    };
    Workbook() = default;
    std::string workbook_part_;
    XlsxPackage package_;
    std::vector<SheetEntry> sheets_;
    std::shared_ptr<const std::vector<std::string>> shared_strings_;
    std::map<std::string, std::unique_ptr<Worksheet>, std::less<>> opened_;
};

// A1 references: "C12" ↔ (12, 3). parse returns {0, 0} for text that is not a cell reference.
std::string cell_reference(int row, int column);
std::pair<int, int> parse_cell_reference(std::string_view reference);

}  // namespace clipwell
