// SPDX-License-Identifier: Apache-2.0
#include "record/record_formats.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/ascii_text.h"

namespace tervane::record {
namespace {

using Json = nlohmann::ordered_json;

// Renders yields, failures and records as JSON, CSV or an aligned table. The JSON writers build
// from the rows directly, while CSV and tables first turn each row into cells, which Csv and Table
// then lay out under a header given separately; cells and header must therefore agree in number
// and order. Dump keeps the JSON on one line and replaces invalid UTF-8 instead of throwing, so
// one bad byte in a message cannot stop an answer.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// "-" stands for a missing code in the tables; the CSV writers leave the cell empty instead.
std::string CodeText(const std::optional<std::int32_t>& code) { return code ? std::to_string(*code) : "-"; }

// A cell of one row: text is quoted and guarded, a number is as it is.
struct Cell {
    // Raw text; escaping is left to Csv and Table, as each needs its own.
    std::string text;
    // Makes Csv write the text unquoted and unguarded, and Table align it right. Also set for
    // true, false and empty cells in CSV, so set it only on text that can hold no comma, quote or
    // line break.
    bool number = false;
};

// The guard goes in before the quoting, so the apostrophe ends up inside the quotes: =A1,"x"
// becomes "'=A1,""x""". A lone "-" is left alone. Cells without a comma, quote or line break stay
// unquoted.
std::string CsvText(const std::string& text) {
    std::string cell = text;
    // =, +, -, @ (or a tab or return before them) start a formula in a spreadsheet.
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos && cell != "-")
        cell.insert(0, "'");
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Header names are written as they stand, with no quoting, so they must not hold commas or quotes.
// With no rows the header line is still written.
std::string Csv(const std::vector<std::string>& header, const std::vector<std::vector<Cell>>& rows) {
    std::string out;
    for (std::size_t i = 0; i < header.size(); ++i) out += (i > 0 ? "," : "") + header[i];
    out += "\n";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) out += (i > 0 ? "," : "") + (row[i].number ? row[i].text : CsvText(row[i].text));
        out += "\n";
    }
    return out;
}

// Numbers to the right, text to the left, the last column not padded.
std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<Cell>>& rows) {
    // The header becomes row 0 of the shown rows, so it counts towards the widths. Cells are
    // escaped before they are measured, because an escaped byte takes more columns than the byte
    // itself.
    std::vector<std::vector<Cell>> shown;
    std::vector<Cell> head;
    for (const std::string& name : header) head.push_back({name, false});
    shown.push_back(head);
    for (const auto& row : rows) {
        std::vector<Cell> cells;
        for (const Cell& cell : row) cells.push_back({text::Printable(cell.text), cell.number});
        shown.push_back(std::move(cells));
    }
    // One width per header name, indexed by cell: a row must not have more cells than the header.
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : shown)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].text.size());
    std::string out;
    for (std::size_t r = 0; r < shown.size(); ++r) {
        std::string line;
        for (std::size_t i = 0; i < shown[r].size(); ++i) {
            const Cell& cell = shown[r][i];
            // Never negative, as the width is the largest size in the column: under BOARDS (6),
            // "12" gets 4 spaces.
            const std::string pad(widths[i] - cell.text.size(), ' ');
            // A header follows the alignment of the first data row's cell in its column; with no
            // rows it stays on the left.
            const bool right = cell.number || (r == 0 && rows.size() > 0 && rows[0][i].number);
            if (i > 0) line += "  ";
            line += right ? pad + cell.text : cell.text + (i + 1 < shown[r].size() ? pad : "");
        }
        out += line + "\n";
    }
    return out;
}

Cell Text(std::string text) { return {std::move(text), false}; }
Cell Number(std::int64_t number) { return {std::to_string(number), true}; }

// Feeds both YieldCsv and YieldTable, so a change of column here needs both headers changed. The
// yield is rounded to one decimal, 66.666 to "66.7", while YieldJson passes the value on
// unrounded.
std::vector<std::vector<Cell>> YieldCells(std::span<const YieldRow> rows) {
    std::vector<std::vector<Cell>> cells;
    for (const YieldRow& y : rows)
        cells.push_back({Text(y.key), Number(y.boards), Number(y.passed), Number(y.failed), {OneDecimal(y.yield), true}});
    return cells;
}

// The table's column order, with the message last because the last column is not padded.
// FailuresCsv orders its columns differently and builds its own cells. A missing code is not
// marked as a number, so its "-" sits on the left.
std::vector<std::vector<Cell>> FailureCells(std::span<const FailureRow> rows) {
    std::vector<std::vector<Cell>> cells;
    for (const FailureRow& f : rows)
        cells.push_back({{CodeText(f.code), f.code.has_value()}, Number(f.boards), Text(f.lastEnded), Text(f.message)});
    return cells;
}

}  // namespace

std::string YieldJson(std::span<const YieldRow> rows) {
    Json array = Json::array();
    for (const YieldRow& y : rows)
        array.push_back({{"key", y.key}, {"boards", y.boards}, {"passed", y.passed}, {"failed", y.failed}, {"yield", y.yield}});
    return Dump(array);
}

// A failure without a code gets a null, so the key is present in every object.
std::string FailuresJson(std::span<const FailureRow> rows) {
    Json array = Json::array();
    for (const FailureRow& f : rows)
        array.push_back({{"code", f.code ? Json(*f.code) : Json(nullptr)},
                         {"message", f.message},
                         {"boards", f.boards},
                         {"lastEnded", f.lastEnded}});
    return Dump(array);
}

// Not an array, unlike the other two JSON answers: each record is an object on its own line, and
// no records give an empty string.
std::string RecordsJsonLines(std::span<const Record> records) {
    std::string out;
    for (const Record& r : records) out += RecordJsonLine(r) + "\n";
    return out;
}

std::string YieldCsv(std::span<const YieldRow> rows) {
    return Csv({"key", "boards", "passed", "failed", "yield"}, YieldCells(rows));
}

std::string FailuresCsv(std::span<const FailureRow> rows) {
    std::vector<std::vector<Cell>> cells;
    for (const FailureRow& f : rows)
        cells.push_back({{f.code ? std::to_string(*f.code) : "", true}, Text(f.message), Number(f.boards), Text(f.lastEnded)});
    return Csv({"code", "message", "boards", "lastEnded"}, cells);
}

// Cells must keep the order of the header below, where the slot is named "board". The log and
// message go through CsvText, which quotes any line breaks in them.
std::string RecordsCsv(std::span<const Record> records) {
    std::vector<std::vector<Cell>> cells;
    // Takes both optional numbers, the code and the partition; a missing one becomes an empty
    // cell.
    const auto optional = [](const auto& value) { return Cell{value ? std::to_string(*value) : "", true}; };
    for (const Record& r : records)
        cells.push_back({Text(r.id), Text(r.station), Text(r.slot), Number(r.seq), Text(r.started), Text(r.ended),
                         Text(r.bridge), {r.pass ? "true" : "false", true}, optional(r.code), Text(r.message),
                         Text(r.firmwareVersion.value_or("")), optional(r.partition), Number(r.totalMs), Text(r.image),
                         Number(r.imageSize), Text(r.imageSha256), Text(r.toolVersion), Text(r.log),
                         {r.timedOut ? "true" : "false", true}, {r.interrupted ? "true" : "false", true},
                         Text(r.received)});
    return Csv({"id", "station", "board", "seq", "started", "ended", "bridge", "pass", "code", "message",
                "firmwareVersion", "partition", "totalMs", "image", "imageSize", "imageSha256", "toolVersion", "log",
                "timedOut", "interrupted", "received"},
               cells);
}

std::string YieldTable(std::span<const YieldRow> rows) {
    return Table({"KEY", "BOARDS", "PASSED", "FAILED", "YIELD %"}, YieldCells(rows));
}

std::string FailuresTable(std::span<const FailureRow> rows) {
    return Table({"CODE", "BOARDS", "LAST ENDED", "MESSAGE"}, FailureCells(rows));
}

std::string RecordsTable(std::span<const Record> records) {
    std::vector<std::vector<Cell>> cells;
    for (const Record& r : records) {
        // The first match wins: a pass shows as PASS whatever the other flags say, and timed out
        // comes before interrupted. FAIL is what remains.
        const char* result = r.pass ? "PASS" : r.timedOut ? "TIMED OUT" : r.interrupted ? "INTERRUPTED" : "FAIL";
        cells.push_back({Text(r.ended), Text(r.station), Text(r.slot), Number(r.seq), Text(result),
                         {CodeText(r.code), r.code.has_value()}, Text(r.firmwareVersion.value_or("-")),
                         Number(r.totalMs), Text(r.message)});
    }
    return Table({"ENDED", "STATION", "SLOT", "SEQ", "RESULT", "CODE", "FIRMWARE", "MS", "MESSAGE"}, cells);
}

}  // namespace tervane::record
