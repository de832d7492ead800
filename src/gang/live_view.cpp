// SPDX-License-Identifier: Apache-2.0
#include "gang/live_view.h"

#include <limits>

#include "gang/board_row.h"
#include "gang/board_text.h"
#include "gang/screen.h"
#include "platform/console.h"

namespace tervane::gang {
namespace {

// A row leaves the window's last column free: a character there makes some
// terminals wrap, and a wrapped row would push every row below it out of place.
std::size_t RowRoom(int width) { return width > 1 ? static_cast<std::size_t>(width - 1) : 0; }

// Whether the boards can be shown as rows in this window: every row on the
// screen at once, each with a name and a whole result.
bool RowsFit(std::span<const BoardState> boards, const Screen& screen) {
    return static_cast<int>(boards.size()) + 1 < screen.height && LayOutRows(boards, RowRoom(screen.width)).fits;
}

// The rows of the view, each cut to the room a row has (only a message
// runs that far).
std::vector<std::string> ViewRows(std::span<const BoardState> boards, int width) {
    const std::size_t room = RowRoom(width);
    std::vector<std::string> rows = BoardRows(boards, LayOutRows(boards, room));
    rows.push_back(TotalsLine(boards, room));
    for (std::string& row : rows) row.resize(room, ' ');
    return rows;
}

// Writes the whole view on the lines below the cursor and leaves the cursor
// below it.
void DrawBelow(LiveView& view, std::span<const BoardState> boards, int width) {
    view.width = width;
    view.drawn = ViewRows(boards, width);
    std::string text;
    for (const std::string& row : view.drawn) text += row + "\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
    // Read after writing: a console whose buffer is full has scrolled.
    Screen screen;
    ReadScreen(&screen);
    view.top = screen.cursorRow - static_cast<int>(view.drawn.size());
}

void Line(const std::string& name, const std::string& text) {
    const std::string line = Printable(name) + ": " + text + "\n";
    platform::WriteStdout(line.data(), line.size());
}

std::string EndText(const BoardState& board) {
    const std::string time = Seconds(ShownMs(board));
    switch (board.outcome) {
        case BoardOutcome::kPassed: {
            const std::string firmware = board.firmwareVersion.empty() ? "none" : Printable(board.firmwareVersion);
            const std::string partition = board.partition < 0 ? "unknown" : std::to_string(board.partition);
            return "PASS in " + time + ", firmware " + firmware + ", partition " + partition;
        }
        case BoardOutcome::kFailed: {
            const std::string message = FailureMessage(board);
            return ResultWord(board) + " in " + time + (message.empty() ? "" : ": " + message);
        }
        default:
            return ResultWord(board) + " after " + time;
    }
}

// Off a terminal: a line for each step a board began since the last showing, and one when it ended.
void ShowLines(LiveView& view, std::span<const BoardState> boards) {
    const BoardState before;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardState& board = boards[i];
        const BoardState& shown = i < view.shown.size() ? view.shown[i] : before;
        for (std::size_t step = shown.steps.size(); step < board.steps.size(); ++step)
            Line(board.name, Printable(board.steps[step]));
        if (HasEnded(board) && !HasEnded(shown)) Line(board.name, EndText(board));
    }
    // A pipe holds its output back; a log read as the gang runs must not.
    platform::FlushStdout();
}

// On a terminal: the rows that changed, written in place.
void RedrawRows(LiveView& view, std::span<const BoardState> boards) {
    Screen screen;
    if (!ReadScreen(&screen)) screen = {view.width, std::numeric_limits<int>::max(), 0};
    if (!RowsFit(boards, screen)) {
        // Too narrow or too low for rows (a window made smaller, or a result
        // word longer than the room kept): lines from now on, below the view.
        view.terminal = false;
        ShowLines(view, boards);
        return;
    }
    if (screen.width < view.width) {
        // A terminal may have wrapped the rows drawn wider than it is now,
        // moving every row below: they are left as they are, and the view
        // starts again below them.
        DrawBelow(view, boards, screen.width);
        return;
    }
    if (screen.width != view.width) {
        view.width = screen.width;
        view.drawn.clear();
    }
    const std::vector<std::string> rows = ViewRows(boards, view.width);
    DrawChangedRows(rows, view.top, &view.drawn);
}

}  // namespace

LiveView StartLiveView(std::span<const BoardState> boards) {
    LiveView view;
    Screen screen;
    // Rows that do not fit in the window cannot be reached again to redraw.
    view.terminal = ReadScreen(&screen) && RowsFit(boards, screen);
    if (view.terminal)
        DrawBelow(view, boards, screen.width);
    else
        ShowLines(view, boards);
    view.shown.assign(boards.begin(), boards.end());
    return view;
}

void ShowBoards(LiveView& view, std::span<const BoardState> boards) {
    if (view.terminal)
        RedrawRows(view, boards);
    else
        ShowLines(view, boards);
    view.shown.assign(boards.begin(), boards.end());
}

void EndLiveView(LiveView& view, std::span<const BoardState> boards) {
    // The cursor never left the line below the view: the last state is all there is to show.
    ShowBoards(view, boards);
}

}  // namespace tervane::gang
