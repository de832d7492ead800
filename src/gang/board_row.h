// SPDX-License-Identifier: Apache-2.0
#pragma once
// The rows of the live view on a terminal: one per board, laid out in columns
// for the gang as a whole and for the window's width, and the totals line.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "gang/board_state.h"

namespace tervane::gang {

// The columns a row shows, left to right: name, bridge, step, a bar with the
// pages done of total, the elapsed time, and the result once the run ended.
// A width of 0 is a column left out.
struct RowLayout {
    // False when not even a name and a whole result fit: the view then
    // writes lines, as off a terminal.
    bool fits = true;
    std::size_t name = 0;
    std::size_t bridge = 0;
    std::size_t step = 0;
    std::size_t barCells = 0;
    std::size_t pages = 0;  // "done/total" at its widest
    std::size_t elapsed = 0;
    std::size_t result = 0;  // the widest result word, kept whole
    // Each board's name and bridge as shown: cut to their columns, and cut
    // in the middle where cutting at the end would show two alike.
    std::vector<std::string> names;
    std::vector<std::string> bridges;
};

// Columns wide enough for every board. Where a row would not fit in width
// characters with its whole result word, the bar gives way (narrower, then
// gone), then the bridge, then the name (down to the width that still tells
// every name apart), then the elapsed time and the step.
RowLayout LayOutRows(std::span<const BoardState> boards, std::size_t width);

// The names cut to width: as they are where they fit, else cut at the end
// with "..."; names that would cut alike are cut in the middle instead,
// keeping their ends, where one cut tells them apart.
std::vector<std::string> ShortNames(const std::vector<std::string>& names, std::size_t width);

// One row per board; the message after a result word runs on past width,
// for the caller to cut there.
std::vector<std::string> BoardRows(std::span<const BoardState> boards, const RowLayout& layout);

// "8 boards: 3 running, 4 passed, 1 failed" (and how many wait, while any
// do), in shorter words where that does not fit in width; never without
// its counts.
std::string TotalsLine(std::span<const BoardState> boards, std::size_t width);

}  // namespace tervane::gang
