// SPDX-License-Identifier: Apache-2.0
// The closing table of a gang, and the line that counts its results.

#include <algorithm>
#include <array>
#include <vector>

#include "gang/board_text.h"
#include "gang/live_view.h"
#include "platform/console.h"

namespace tervane::gang {
namespace {

// Turns each board's state into a row of text cells, then pads the cells into aligned columns and
// writes the table and its closing count to standard output in one call. All rows are built before
// any is laid out, since a column's width depends on its longest cell.
constexpr std::size_t kColumns = 6;
using TableRow = std::array<std::string, kColumns>;

// The time, the table's one column of figures, is right-aligned.
constexpr std::size_t kTimeColumn = 5;

TableRow SummaryRow(const BoardState& board) {
    std::string result = ResultWord(board);
    const std::string message = FailureMessage(board);
    if (!message.empty()) result += " " + message;
    if (result.empty()) result = "not ended";
    // The cells must keep the order of the headings in PrintSummaryTable, with the time at
    // kTimeColumn.
    return {Printable(board.name),
            Printable(board.bridge),
            result,
            board.firmwareVersion.empty() ? "-" : Printable(board.firmwareVersion),
            board.partition < 0 ? "-" : std::to_string(board.partition),
            Seconds(ShownMs(board))};
}

}  // namespace

void PrintSummaryTable(std::span<const BoardState> boards) {
    std::vector<TableRow> rows{{"board", "bridge", "result", "firmware", "partition", "time"}};
    for (const BoardState& board : boards) rows.push_back(SummaryRow(board));
    // The headings are measured too, so they set the widths when there are no boards.
    std::array<std::size_t, kColumns> widths{};
    for (const TableRow& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], row[c].size());

    std::string text = "\n";
    for (const TableRow& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            // The subtraction cannot wrap, as no cell exceeds its column's width: "board" in a
            // column 8 wide gets 3 spaces.
            const std::string padding(widths[c] - row[c].size(), ' ');
            if (c > 0) line += "  ";
            line += c == kTimeColumn ? padding + row[c] : row[c] + padding;
        }
        // On a line of spaces only, npos + 1 wraps to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    const BoardCounts counts = CountBoards(boards);
    text += "\n" + BoardCount(boards.size()) + ": " + std::to_string(counts.passed) + " passed, " +
            std::to_string(counts.failed) + " failed\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
}

}  // namespace tervane::gang
