/*
 * Reads, edits and writes xlsx workbooks as packages of XML parts, changing as little of the
 * user's file as possible. Workbook::from_bytes follows the package's relationships to the sheet
 * list and the shared strings; find_sheet parses a sheet on first request and keeps it. Worksheet
 * then reads and edits cells directly in that sheet's pugixml tree, through an index from row
 * number to row element. to_bytes serialises only the trees marked as changed and passes the other
 * parts on as they were read, except that the calculation chain is dropped once a formula has been
 * overwritten.
 */
#include "clipwell/batch/workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

// Kept as written: declaration, comments, processing instructions and the white space between elements, so
// that a part we re-serialise differs from the original only where a cell was changed.
constexpr unsigned PARSE_FLAGS = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata |
                                 pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
// Raw format adds no indentation of its own. The declaration flag only stops pugixml from adding a
// default declaration: one that was parsed is a node of the tree and is still written.
constexpr unsigned SAVE_FLAGS = pugi::format_raw | pugi::format_no_declaration;

// The result points into `name`, so it lasts only as long as the node's name does.
std::string_view local_name(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Writers differ in namespace prefixes ("c" or "x:c"); elements are matched by local name.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && local_name(child.name()) == local) return child;
    }
    return {};
}

// The colon is kept, so the result can be put straight before a local name: "x:row" gives "x:",
// "row" gives "".
std::string prefix_of(pugi::xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// pugixml hands its output over in chunks, so each call appends.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

std::string serialise(const pugi::xml_document& document) {
    StringWriter writer;
    document.save(writer, "", SAVE_FLAGS, pugi::encoding_utf8);
    return std::move(writer.out);
}

// Throws when the part is missing, so an optional part has to be looked up with find() first.
// load_buffer parses a copy of the bytes, which leaves the tree independent of the package
// afterwards.
void parse_part(pugi::xml_document& document, const XlsxPackage& package, const std::string& name) {
    const XlsxPart* part = package.find(name);
    if (!part) throw XlsxFormatError("missing part " + name);
    const pugi::xml_parse_result result =
        document.load_buffer(part->data.data(), part->data.size(), PARSE_FLAGS, pugi::encoding_auto);
    if (!result) {
        throw XlsxFormatError("part " + name + " is not XML: " + result.description() + " at offset " +
                              std::to_string(result.offset));
    }
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" at `pos`: the escape that spreadsheet XML uses for characters XML cannot carry.
bool escape_at(std::string_view text, std::size_t pos) {
    // The length test comes first, so the indexing after it stays inside the text.
    return pos + 7 <= text.size() && text[pos] == '_' && text[pos + 1] == 'x' && is_hex(text[pos + 2]) &&
           is_hex(text[pos + 3]) && is_hex(text[pos + 4]) && is_hex(text[pos + 5]) && text[pos + 6] == '_';
}

// Works from left to right and does not scan its own output again: "_x005F_x0041_" becomes
// "_x0041_", not "A". That is what lets encode_escapes protect a literal escape.
std::string decode_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        if (escape_at(text, pos)) {
            const auto code =
                static_cast<char32_t>(std::stoul(std::string(text.substr(pos + 2, 4)), nullptr, 16));
            // Half of a surrogate pair has no UTF-8 form, so such an escape is copied through as
            // plain characters.
            if (code < 0xD800 || code > 0xDFFF) {
                out += to_utf8(code);
                pos += 7;
                continue;
            }
        }
        out += text[pos++];
    }
    return out;
}

bool xml_can_carry(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// Escapes are recognised on bytes but characters are judged as code points, so `byte` follows the
// loop through `plain`. `plain` is encoded from `text` again, which keeps the two in step whatever
// the input held.
std::string encode_escapes(std::string_view utf8) {
    std::string out;
    const std::u32string text = to_u32(valid_utf8(utf8));
    const std::string plain = to_utf8(text);
    std::size_t byte = 0;
    for (const char32_t c : text) {
        const std::size_t length = to_utf8(c).size();
        // Seven characters and the terminator. Four hex digits are enough, since xml_can_carry
        // refuses nothing above 0xFFFF.
        char escape[8];
        if (!xml_can_carry(c)) {
            std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned>(c));
            out += escape;
        } else if (c == U'_' && escape_at(plain, byte)) {
            out += "_x005F_";  // a literal "_x0041_" must not read back as "A"
        } else {
            out.append(plain, byte, length);
        }
        byte += length;
    }
    return out;
}

// A string item (<si>) or inline string (<is>): plain <t>, or rich-text runs <r><t>; phonetic runs are hints.
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        // Text and comment nodes have an empty name and match neither branch; a phonetic "rPh" is
        // not "r", so its reading stays out of the text.
        const std::string_view name = local_name(child.name());
        if (name == "t") {
            text += child.text().get();
        } else if (name == "r") {
            if (const pugi::xml_node run = child_named(child, "t")) text += run.text().get();
        }
    }
    return decode_escapes(text);
}

// Numbers read back as whole numbers when written without a point or exponent, else as the shortest text of
// the double ("3.5", "42.0", "1e+20").
std::string number_text(std::string_view raw) {
    const std::string trimmed = strip(raw);
    std::string_view digits = trimmed;
    // A view into `trimmed`, which is also the fallback: text that does not parse completely, such
    // as "12abc", or a whole number too large for long long comes back as it stands.
    if (digits.empty()) return {};
    if (trimmed.find_first_of(".eE") == std::string::npos) {
        // from_chars accepts a minus sign but no plus sign.
        if (digits.front() == '+') digits.remove_prefix(1);
        long long whole = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        if (error == std::errc() && end == digits.data() + digits.size()) return std::to_string(whole);
        return trimmed;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return format_float(value);
    return trimmed;
}

// Counts in base 26 without a zero digit, hence the "- 1" in both places. For 28, 27 % 26 = 1
// gives 'B' and 27 / 26 = 1 goes on to give 'A', so the result is "AB"; 26 gives "Z" and stops.
std::string column_letters(int column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), char('A' + (column - 1) % 26));
    return letters;
}

// "1:4" spans and "A1:D9" ranges as pairs of numbers.
std::pair<int, int> parse_span(std::string_view span) {
    const auto colon = span.find(':');
    int first = 0, last = 0;
    // npos is the largest value, so the minimum covers a span without a colon: "3" gives {3, 3}. A
    // number that cannot be read stays 0.
    std::from_chars(span.data(), span.data() + std::min(colon, span.size()), first);
    if (colon == std::string_view::npos) return {first, first};
    std::from_chars(span.data() + colon + 1, span.data() + span.size(), last);
    return {first, last};
}

}  // namespace

// The row comes first here although the text has it last: (2, 3) gives "C2".
std::string cell_reference(int row, int column) {
    return column_letters(column) + std::to_string(row);
}

// Returns {row, column}, or {0, 0} for anything that is not a plain reference in capitals. "AB7"
// runs 1, then 1 * 26 + 2 = 28, and gives {7, 28}. The loop stops once the column is past 16384,
// the last column of a sheet (XFD), so a long run of letters cannot overflow.
std::pair<int, int> parse_cell_reference(std::string_view reference) {
    std::size_t pos = 0;
    long column = 0;
    while (pos < reference.size() && reference[pos] >= 'A' && reference[pos] <= 'Z' && column <= 16384) {
        column = column * 26 + (reference[pos++] - 'A' + 1);
    }
    int row = 0;
    const auto [end, error] =
        std::from_chars(reference.data() + pos, reference.data() + reference.size(), row);
    if (column == 0 || column > 16384 || error != std::errc() || end != reference.data() + reference.size() ||
        row < 1) {
        return {0, 0};
    }
    return {row, static_cast<int>(column)};
}

// One parsed sheet. `sheet_data` and the nodes in `rows` are handles into `document`, so they are
// valid only as long as it lives, and a row element added to the tree must be entered in `rows`
// too.
struct Worksheet::State {
    pugi::xml_document document;
    pugi::xml_node sheet_data;
    std::string prefix;  // of the sheet's elements, for the ones we add
    std::shared_ptr<const std::vector<std::string>> shared_strings;
    std::map<int, pugi::xml_node> rows;
    // The highest row holding a cell element, even an empty one. Writing raises it; clearing a
    // cell does not lower it.
    int last_row = 0;
    // Decides whether to_bytes serialises this sheet at all, so each edit of the tree has to set
    // it.
    bool changed = false;
    bool formula_removed = false;

    pugi::xml_node find_cell(pugi::xml_node row, int column) const;
    pugi::xml_node ensure_row(int number);
    pugi::xml_node ensure_cell(pugi::xml_node row, int row_number, int column);
    int column_style(int column) const;
    void strip_value(pugi::xml_node cell);
    void cover(int row, int column);
};

// A cell without a reference stands one to the right of its predecessor: after "B2" it is column
// 3. The search gives up at the first cell beyond `column`, which relies on cells being in
// ascending order.
pugi::xml_node Worksheet::State::find_cell(pugi::xml_node row, int column) const {
    int current = 0;
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (cell.type() != pugi::node_element || local_name(cell.name()) != "c") continue;
        const pugi::xml_attribute reference = cell.attribute("r");
        current = reference ? parse_cell_reference(reference.value()).second : current + 1;
        if (current == column) return cell;
        if (current > column) break;
    }
    return {};
}

pugi::xml_node Worksheet::State::ensure_row(int number) {
    if (const auto found = rows.find(number); found != rows.end()) return found->second;
    // Rows are in ascending order; a row without a number follows its predecessor, so the next row above
    // `number` always carries its own and the new row can go right before it.
    const auto next = rows.upper_bound(number);
    pugi::xml_node row = next == rows.end()
                             ? sheet_data.append_child((prefix + "row").c_str())
                             : sheet_data.insert_child_before((prefix + "row").c_str(), next->second);
    row.append_attribute("r") = number;
    // Without this entry a second write to the same row would add another row element with the
    // same number.
    rows.emplace(number, row);
    return row;
}

// Each <col> covers a range of columns: min 3, max 4, style 5 gives 5 for columns 3 and 4. A sheet
// without <cols> yields a null node with no children, and the result is the default style 0.
int Worksheet::State::column_style(int column) const {
    const pugi::xml_node cols = child_named(document.document_element(), "cols");
    for (pugi::xml_node col = cols.first_child(); col; col = col.next_sibling()) {
        if (local_name(col.name()) != "col") continue;
        if (col.attribute("min").as_int() <= column && column <= col.attribute("max").as_int()) {
            return col.attribute("style").as_int();
        }
    }
    return 0;
}

pugi::xml_node Worksheet::State::ensure_cell(pugi::xml_node row, int row_number, int column) {
    if (pugi::xml_node cell = find_cell(row, column)) return cell;
    // Cells go in column order; anything else in a row (an extension list) stays after them.
    pugi::xml_node next, last;
    int current = 0;
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (cell.type() != pugi::node_element || local_name(cell.name()) != "c") continue;
        const pugi::xml_attribute reference = cell.attribute("r");
        current = reference ? parse_cell_reference(reference.value()).second : current + 1;
        if (current > column) {
            next = cell;
            break;
        }
        last = cell;
    }
    const std::string name = prefix + "c";
    // With cells A and D, column 3 goes right before D; with only B it goes right after B. In a
    // row without cells it becomes the first child, ahead of any extension list.
    pugi::xml_node cell = next   ? row.insert_child_before(name.c_str(), next)
                          : last ? row.insert_child_after(name.c_str(), last)
                                 : row.prepend_child(name.c_str());
    cell.append_attribute("r") = cell_reference(row_number, column).c_str();
    // An empty position shows the row's own format if it has one, otherwise the column's. The new
    // cell has to carry that style itself, or the text would appear unformatted.
    const int style =
        row.attribute("customFormat").as_bool() ? row.attribute("s").as_int() : column_style(column);
    if (style != 0) cell.append_attribute("s") = style;
    // A declared span must still include the new cell: "1:2" becomes "1:4" when column 4 is added.
    // The attribute is optional, so a row without it gets none.
    if (pugi::xml_attribute spans = row.attribute("spans")) {
        const auto [first, last] = parse_span(spans.value());
        if (column < first || column > last) {
            spans = (std::to_string(std::min(first, column)) + ":" + std::to_string(std::max(last, column)))
                        .c_str();
        }
    }
    return cell;
}

// Empties the cell but keeps its reference and style, so the user's formatting survives. The
// removed attributes describe the old value and would misstate the new one. `formula_removed` is
// only ever set, because to_bytes needs to know of a single lost formula.
void Worksheet::State::strip_value(pugi::xml_node cell) {
    while (pugi::xml_node child = cell.first_child()) {
        if (local_name(child.name()) == "f") formula_removed = true;
        cell.remove_child(child);
    }
    for (const char* attribute : {"t", "cm", "vm", "ph"}) cell.remove_attribute(attribute);
}

// Keeps the sheet's declared used range true after a cell outside it was written.
void Worksheet::State::cover(int row, int column) {
    last_row = std::max(last_row, row);
    pugi::xml_node dimension = child_named(document.document_element(), "dimension");
    pugi::xml_attribute reference = dimension.attribute("ref");
    // The declared range is optional; without it there is nothing to keep true.
    if (!reference) return;
    const std::string_view range = reference.value();
    const auto colon = range.find(':');
    auto first = parse_cell_reference(range.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : parse_cell_reference(range.substr(colon + 1));
    // A range that cannot be read is left as it is.
    if (first.first == 0 || last.first == 0) return;
    // The range only grows: "A1:D1" after a write to C5 becomes "A1:D5". A single reference such
    // as "A1" counts as both corners.
    const std::pair<int, int> top_left{std::min(first.first, row), std::min(first.second, column)};
    const std::pair<int, int> bottom_right{std::max(last.first, row), std::max(last.second, column)};
    if (top_left == first && bottom_right == last) return;
    reference = (cell_reference(top_left.first, top_left.second) + ":" +
                 cell_reference(bottom_right.first, bottom_right.second))
                    .c_str();
}

Worksheet::Worksheet(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because deleting the state needs the full definition of State, which the header's
// users do not have.
Worksheet::~Worksheet() = default;

// The cell's "t" attribute decides where the value lies and how it is read. A missing row, cell or
// value gives a default CellValue, and nothing is added to the tree.
CellValue Worksheet::cell(int row, int column) const {
    const auto found = state_->rows.find(row);
    if (found == state_->rows.end()) return {};
    const pugi::xml_node cell = state_->find_cell(found->second, column);
    if (!cell) return {};
    const std::string_view type = cell.attribute("t").as_string("n");
    // Inline text lies in <is> and has no <v>, so this case comes before the test for a value.
    if (type == "inlineStr") {
        const pugi::xml_node item = child_named(cell, "is");
        return item ? CellValue{CellKind::text, string_item_text(item)} : CellValue{};
    }
    const pugi::xml_node value = child_named(cell, "v");
    if (!value) return {};  // empty, or a formula never calculated
    const std::string_view raw = value.text().get();
    if (type == "s") {
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
        const auto& strings = *state_->shared_strings;
        // An index outside the table reads as an empty cell instead of failing the whole sheet.
        if (error != std::errc() || index >= strings.size()) return {};
        // Escapes were already decoded when the table was loaded; a second pass would turn a
        // literal "_x0041_" into "A".
        return {CellKind::text, strings[index]};
    }
    // "str" is the text result of a formula and "d" a date in ISO form; both hold their text
    // directly in <v>.
    if (type == "str" || type == "d") return {CellKind::text, decode_escapes(raw)};
    if (type == "b") return {CellKind::boolean, strip(raw) == "1" || strip(raw) == "true" ? "TRUE" : "FALSE"};
    if (type == "e") return {CellKind::error, std::string(raw)};
    std::string number = number_text(raw);
    if (number.empty()) return {};
    return {CellKind::number, std::move(number)};
}

// Writes the text inline rather than into the shared string table, so that part stays untouched
// and the indexes of other cells keep their meaning. Whatever the cell held is replaced; its style
// stays.
void Worksheet::set_text(int row, int column, std::string_view text) {
    State& state = *state_;
    pugi::xml_node cell = state.ensure_cell(state.ensure_row(row), row, column);
    state.strip_value(cell);
    // Has to follow strip_value, which removes "t".
    cell.append_attribute("t") = "inlineStr";
    pugi::xml_node t =
        cell.append_child((state.prefix + "is").c_str()).append_child((state.prefix + "t").c_str());
    // Without this, spaces at the start or end of the text may be dropped by a reader.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(encode_escapes(text).c_str());
    state.cover(row, column);
    state.changed = true;
}

void Worksheet::clear(int row, int column) {
    State& state = *state_;
    const auto found = state.rows.find(row);
    if (found == state.rows.end()) return;
    const pugi::xml_node cell = state.find_cell(found->second, column);
    // Already empty: returning before `changed` is set keeps an untouched sheet from being
    // serialised again. A cell that is emptied stays in the row for its style.
    if (!cell || (!cell.first_child() && !cell.attribute("t"))) return;
    state.strip_value(cell);
    state.changed = true;
}

int Worksheet::last_row() const {
    return state_->last_row;
}

// Opened sheets are held by unique_ptr, so a pointer from find_sheet stays valid when its Workbook
// is moved; LoadedBatchWorkbook, which holds both, depends on that.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

// Goes from the package's root relationships to the workbook part, and from that part's
// relationships to the sheets and shared strings. Sheets are only listed here, so a damaged one
// raises no error until find_sheet opens it.
Workbook Workbook::from_bytes(std::string_view bytes) {
    Workbook workbook;
    workbook.package_ = read_xlsx_package(bytes);
    const XlsxPackage& package = workbook.package_;
    if (!package.find("[Content_Types].xml")) throw XlsxFormatError("missing part [Content_Types].xml");

    pugi::xml_document root_relationships;
    parse_part(root_relationships, package, relationships_part_name(""));
    for (pugi::xml_node relation : root_relationships.document_element().children()) {
        // Only the ending is compared because the transitional and strict variants of the format
        // use different addresses before it.
        if (std::string_view(relation.attribute("Type").value()).ends_with("/officeDocument")) {
            workbook.workbook_part_ = resolve_part_name("", relation.attribute("Target").value());
            break;
        }
    }
    if (workbook.workbook_part_.empty()) throw XlsxFormatError("the package names no workbook");

    pugi::xml_document document;
    parse_part(document, package, workbook.workbook_part_);
    if (local_name(document.document_element().name()) != "workbook") {
        throw XlsxFormatError(workbook.workbook_part_ + " is not a workbook");
    }
    pugi::xml_document relationships;
    std::map<std::string, std::string, std::less<>> targets;
    std::string shared_strings_part;
    if (package.find(relationships_part_name(workbook.workbook_part_))) {
        parse_part(relationships, package, relationships_part_name(workbook.workbook_part_));
        for (pugi::xml_node relation : relationships.document_element().children()) {
            const std::string part =
                resolve_part_name(workbook.workbook_part_, relation.attribute("Target").value());
            targets[relation.attribute("Id").value()] = part;
            if (std::string_view(relation.attribute("Type").value()).ends_with("/sharedStrings")) {
                shared_strings_part = part;
            }
        }
    }
    for (pugi::xml_node sheet : child_named(document.document_element(), "sheets").children()) {
        if (local_name(sheet.name()) != "sheet") continue;
        std::string part;
        for (pugi::xml_attribute attribute : sheet.attributes()) {
            const std::string_view name = attribute.name();
            // The relationship id is the attribute with a namespace prefix, usually "r:id", but
            // the prefix is the writer's choice. A sheet whose id matches no target is still
            // listed, with an empty part name.
            if (name.find(':') != std::string_view::npos && local_name(attribute.name()) == "id") {
                if (const auto found = targets.find(attribute.value()); found != targets.end())
                    part = found->second;
            }
        }
        workbook.sheets_.push_back({sheet.attribute("name").value(), part});
    }

    auto strings = std::make_shared<std::vector<std::string>>();
    if (!shared_strings_part.empty() && package.find(shared_strings_part)) {
        pugi::xml_document table;
        parse_part(table, package, shared_strings_part);
        for (pugi::xml_node item : table.document_element().children()) {
            // Cells refer to strings by position, so an empty item is kept as well; skipping one
            // would shift all those after it.
            if (local_name(item.name()) == "si") strings->push_back(string_item_text(item));
        }
    }
    workbook.shared_strings_ = std::move(strings);
    return workbook;
}

std::vector<std::string> Workbook::sheet_names() const {
    std::vector<std::string> names;
    for (const auto& sheet : sheets_) names.push_back(sheet.name);
    return names;
}

// Returns null for an unknown name. Opened sheets are kept by part name, so repeated calls give
// the same Worksheet and see its earlier edits. The workbook owns the result.
Worksheet* Workbook::find_sheet(std::string_view name) {
    const auto entry =
        std::find_if(sheets_.begin(), sheets_.end(), [&](const auto& s) { return s.name == name; });
    if (entry == sheets_.end()) return nullptr;
    if (const auto opened = opened_.find(entry->part); opened != opened_.end()) return opened->second.get();

    auto state = std::make_unique<Worksheet::State>();
    parse_part(state->document, package_, entry->part);
    state->sheet_data = child_named(state->document.document_element(), "sheetData");
    if (!state->sheet_data) throw XlsxFormatError("sheet " + entry->name + " has no cell table");
    // New rows and cells must share the prefix of the existing ones, or they would fall outside
    // the sheet's namespace.
    state->prefix = prefix_of(state->sheet_data);
    state->shared_strings = shared_strings_;
    int number = 0;
    for (pugi::xml_node row : state->sheet_data.children()) {
        if (row.type() != pugi::node_element || local_name(row.name()) != "row") continue;
        // A row without a number follows its predecessor: after row 3 it is row 4.
        number = row.attribute("r") ? row.attribute("r").as_int() : number + 1;
        state->rows[number] = row;
        if (child_named(row, "c")) state->last_row = std::max(state->last_row, number);
    }
    auto sheet = std::make_unique<Worksheet>(std::move(state));
    // Stored only after the whole sheet was read, so a failed parse leaves nothing behind in
    // `opened_`.
    return opened_.emplace(entry->part, std::move(sheet)).first->second.get();
}

// Works on a copy of the package, so the workbook itself stays as it is and can be edited and
// saved again.
std::string Workbook::to_bytes() const {
    XlsxPackage package = package_;
    bool formula_removed = false;
    for (const auto& [part, sheet] : opened_) {
        if (!sheet->state_->changed) continue;
        package.find(part)->data = serialise(sheet->state_->document);
        formula_removed = formula_removed || sheet->state_->formula_removed;
    }
    if (formula_removed) {
        // The calculation chain lists every formula cell; one naming a cell that no longer holds a formula
        // makes Excel report the file as damaged. Spreadsheet programs rebuild a missing chain.
        const std::string relationships_name = relationships_part_name(workbook_part_);
        pugi::xml_document relationships;
        parse_part(relationships, package, relationships_name);
        std::string chain;
        for (pugi::xml_node relation : relationships.document_element().children()) {
            if (std::string_view(relation.attribute("Type").value()).ends_with("/calcChain")) {
                chain = resolve_part_name(workbook_part_, relation.attribute("Target").value());
                relationships.document_element().remove_child(relation);
                // Removing the node invalidates the iteration, so the loop must end here.
                break;
            }
        }
        // The chain is named in three places: the relationship, the content type and the part
        // itself. All three go together, since an entry left behind would point to a part that is
        // gone.
        if (!chain.empty()) {
            package.find(relationships_name)->data = serialise(relationships);
            pugi::xml_document types;
            parse_part(types, package, "[Content_Types].xml");
            for (pugi::xml_node type : types.document_element().children()) {
                // Content types name parts with a leading slash, "/xl/calcChain.xml", while the
                // package's names have none.
                if (std::string_view(type.attribute("PartName").value()) == "/" + chain) {
                    types.document_element().remove_child(type);
                    break;
                }
            }
            package.find("[Content_Types].xml")->data = serialise(types);
            std::erase_if(package.parts, [&](const XlsxPart& part) { return part.name == chain; });
        }
    }
    return write_xlsx_package(package);
}

}  // namespace clipwell
