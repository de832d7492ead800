// SPDX-License-Identifier: Apache-2.0
#include "gang/row_view.h"

#include <limits>

#include "gang/screen.h"
#include "platform/console.h"
#include "text/ascii_text.h"

namespace tervane::gang {
namespace {

// A row leaves the window's last column free: a character there makes some
// terminals wrap, and a wrapped row would push every row below it out of place.
std::size_t RowRoom(int width) { return width > 1 ? static_cast<std::size_t>(width - 1) : 0; }

// Every row on the screen at once, each with its name, state and a whole result.
bool RowsFit(const RowViewContent& content, const Screen& screen) {
    return static_cast<int>(content.rows.size()) + 1 < screen.height &&
           LayOutRows(content.rows, RowRoom(screen.width), content.roomFor).fits;
}

// The rows and the totals line, each padded to the room a row has so that
// it covers whatever was drawn there before.
std::vector<std::string> ScreenRows(const RowViewContent& content, int width) {
    const std::size_t room = RowRoom(width);
    std::vector<std::string> rows = RowTexts(content.rows, LayOutRows(content.rows, room, content.roomFor), room);
    rows.push_back(FirstThatFits(content.totals, room));
    for (std::string& row : rows) row.resize(room, ' ');
    return rows;
}

// Writes the whole view on the lines below the cursor and leaves the cursor
// below it.
void DrawBelow(RowView* view, const RowViewContent& content, int width) {
    view->width = width;
    view->drawn = ScreenRows(content, width);
    std::string text;
    for (const std::string& row : view->drawn) text += row + "\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
    // Read after writing: a console whose buffer is full has scrolled.
    Screen screen;
    ReadScreen(&screen);
    view->top = screen.cursorRow - static_cast<int>(view->drawn.size());
}

}  // namespace

bool StartRowView(RowView* view, const RowViewContent& content) {
    Screen screen;
    // Rows that do not fit in the window cannot be reached again to redraw.
    view->terminal = ReadScreen(&screen) && RowsFit(content, screen);
    if (view->terminal) DrawBelow(view, content, screen.width);
    return view->terminal;
}

bool RedrawRowView(RowView* view, const RowViewContent& content) {
    if (!view->terminal) return false;
    Screen screen;
    if (!ReadScreen(&screen)) screen = {view->width, std::numeric_limits<int>::max(), 0};
    if (!RowsFit(content, screen)) {
        // Too narrow or too low for rows (a window made smaller): lines from
        // now on, below the view.
        view->terminal = false;
        return false;
    }
    if (screen.width < view->width) {
        // A terminal may have wrapped the rows drawn wider than it is now,
        // moving every row below: they are left as they are, and the view
        // starts again below them.
        DrawBelow(view, content, screen.width);
        return true;
    }
    if (screen.width != view->width) {
        view->width = screen.width;
        view->drawn.clear();
    }
    DrawChangedRows(ScreenRows(content, view->width), view->top, &view->drawn);
    return true;
}

void WriteViewLine(const std::string& name, const std::string& text) {
    const std::string line = text::Printable(name) + ": " + text + "\n";
    platform::WriteStdout(line.data(), line.size());
}

}  // namespace tervane::gang
