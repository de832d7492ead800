// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a gang's view reaches the screen, the tray's and the station's alike.
// On a terminal: a row per board or slot and a totals line, laid out for the
// window, drawn below the cursor and then redrawn in place. Where they do not
// fit (output not a terminal, a window too narrow or too low for the rows,
// now or after it was made smaller) the view says so and its caller writes
// lines instead.

#include <string>
#include <vector>

#include "gang/board_row.h"

namespace tervane::gang {

struct RowViewContent {
    std::vector<ViewRow> rows;
    ViewRow roomFor;                  // what the columns keep room for: see LayOutRows
    std::vector<std::string> totals;  // the totals line, longest form first
};

struct RowView {
    // The rows are on the screen. It goes false, for lines from then on, when
    // the window is made too narrow or too low for them.
    bool terminal = false;
    // The screen row of the first row, the window's width, and the text drawn
    // on each row (the rows', then the totals).
    int top = 0;
    int width = 0;
    std::vector<std::string> drawn;
};

// Draws the rows below the cursor where standard output is a console they
// fit in. False, with view->terminal false, where they do not.
bool StartRowView(RowView* view, const RowViewContent& content);
// Redraws in place the rows that changed; a window made narrower gets the
// rows afresh below the ones drawn wider. False, from then on, once the rows
// no longer fit: the caller then writes lines.
bool RedrawRowView(RowView* view, const RowViewContent& content);

// A line of a view off a terminal: "NAME: TEXT", the name made printable.
void WriteViewLine(const std::string& name, const std::string& text);

}  // namespace tervane::gang
