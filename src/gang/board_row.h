// SPDX-License-Identifier: Apache-2.0
#pragma once
// The rows of a view on a terminal, the tray's and the station's alike: one
// per board or slot, laid out in columns for all the rows at once and for the
// window's width.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tervane::gang {

// What one row shows, every text already printable. A tray's row leaves the
// counts and the board number empty.
struct ViewRow {
    std::string name;
    std::string bridge;
    std::vector<std::string> counts;  // the slot's counts, longest form first; every row has as many forms
    std::string board;                // which of the slot's boards the run is: "board 4"
    // Where no run is to be shown (a slot waiting, its bridge gone), this
    // stands in the run's place; the words after its first ": " may be cut.
    std::string state;
    // The run: its step, pages and time, then its result.
    std::string step;
    std::int32_t pagesDone = 0;
    std::int32_t pagesTotal = 0;  // 0 while the run has not told its pages
    std::string elapsed;  // "4.5 s"
    std::string result;   // "PASS", "FAIL -126"; empty while the run goes on
    std::string message;  // after the result; what gives way first, cut to the room left
    std::string tail;     // after the message, whole: "; take it out"
};

// The columns a row shows, left to right: name, bridge, counts, board, step,
// a bar with the pages done of total, the elapsed time, and the result with
// what follows it. A width of 0 is a column left out.
struct RowLayout {
    // False when not even a name, the state and a whole result fit: the
    // view then writes lines, as off a terminal.
    bool fits = true;
    std::size_t name = 0;
    std::size_t bridge = 0;
    std::size_t counts = 0;
    std::size_t countsForm = 0;  // which of each row's forms of its counts
    std::size_t board = 0;
    std::size_t step = 0;
    std::size_t barCells = 0;
    std::size_t pages = 0;  // "done/total" at its widest; shown without the bar once the bar gave way
    std::size_t elapsed = 0;
    std::size_t result = 0;  // the widest result and tail, kept whole
    // Each row's name and bridge as shown: cut to their columns, and cut in
    // the middle where cutting at the end would show two alike.
    std::vector<std::string> names;
    std::vector<std::string> bridges;
};

// Columns wide enough for every row. Where a row would not fit in width
// characters, the bar gives way (narrower, then gone, its pages staying),
// then the bridge (narrower, then gone), then the counts (shorter forms),
// then the name (down to the width that still tells every name apart), then
// the elapsed time and the counts. The step, the pages, the state and the
// result never do. roomFor is a row never drawn whose board, pages, result
// and tail the columns keep room for from the start, so that they do not
// move, nor the rows stop fitting, when a board starts or ends.
RowLayout LayOutRows(const std::vector<ViewRow>& rows, std::size_t width, const ViewRow& roomFor);

// The names cut to width: as they are where they fit, else cut at the end
// with "..."; names that would cut alike are cut in the middle instead,
// keeping their ends, where one cut tells them apart.
std::vector<std::string> ShortNames(const std::vector<std::string>& names, std::size_t width);

// The rows as text, none longer than width: a message or a state's words
// that do not fit are cut and end in "...".
std::vector<std::string> RowTexts(const std::vector<ViewRow>& rows, const RowLayout& layout, std::size_t width);

// The first of forms (longest first) that fits in width, else the last cut there.
std::string FirstThatFits(const std::vector<std::string>& forms, std::size_t width);

}  // namespace tervane::gang
