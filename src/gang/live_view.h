// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a person watching a gang sees while it runs, and the summary at its end.
// On a terminal: one row per board and a totals line, redrawn in place. Not on
// a terminal, or in a window too narrow or too low for the rows: one line per
// board at each change of step and at its end, prefixed by the board's name,
// never an escape sequence.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "gang/board_state.h"
#include "gang/row_view.h"

namespace tervane::gang {

struct LiveView {
    RowView screen;
    std::vector<BoardState> shown;  // what the view showed last, to find what changed
};

// Starts the view on standard output (asks the console seam whether it is a
// terminal) and shows the boards as they start.
LiveView StartLiveView(std::span<const BoardState> boards);
// Shows the boards as they are now. Cheap to call often: off a terminal it
// writes only the lines of boards whose step or outcome changed.
void ShowBoards(LiveView& view, std::span<const BoardState> boards);
// Shows the final state and leaves the cursor below the view.
void EndLiveView(LiveView& view, std::span<const BoardState> boards);

// "8 boards: 3 running, 4 passed, 1 failed" (and how many wait, while any
// do), in shorter words where that does not fit in width; never without
// its counts.
std::string TotalsLine(std::span<const BoardState> boards, std::size_t width);

// The closing table: board, bridge, PASS or FAIL with the code and its
// message, firmware version read, partition written, total time.
void PrintSummaryTable(std::span<const BoardState> boards);

}  // namespace tervane::gang
