// SPDX-License-Identifier: Apache-2.0
#pragma once
// The rows of the live view on a terminal: one per board, laid out in columns
// for the gang as a whole, and the totals line.

#include <cstddef>
#include <span>
#include <string>

#include "gang/board_state.h"

namespace tervane::gang {

struct RowLayout {
    std::size_t name = 0;
    std::size_t bridge = 0;
    std::size_t pages = 0;  // "done/total" at its widest
    std::size_t barCells = 0;
};

// Columns wide enough for every board. Where a row would not fit in width
// characters with its result word, the bridge column and then the bar give
// way, down to a floor; what still does not fit is cut by the caller.
RowLayout LayOutRows(std::span<const BoardState> boards, std::size_t width);
// Name, bridge, step, a bar with the pages done of total, elapsed time, and
// the result once the run ended.
std::string BoardRow(const BoardState& board, const RowLayout& layout);
// "8 boards: 3 running, 4 passed, 1 failed" (and how many wait, while any do).
std::string TotalsLine(std::span<const BoardState> boards);

}  // namespace tervane::gang
