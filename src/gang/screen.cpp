// SPDX-License-Identifier: Apache-2.0
#include "gang/screen.h"

#include "platform/console.h"

namespace tervane::gang {

// Measures the console window behind standard output and rewrites single rows of it in place,
// leaving unchanged rows alone.
bool ReadScreen(Screen* screen) {
    platform::ScreenBufferInfo info;
    if (!platform::GetConsoleScreenBufferInfo(platform::GetStdOutputHandle(), &info)) return false;
    // Both edges belong to the window, hence the 1: columns 0 to 79 are 80 wide.
    screen->width = info.srWindow.Right - info.srWindow.Left + 1;
    screen->height = info.srWindow.Bottom - info.srWindow.Top + 1;
    screen->cursorRow = info.dwCursorPosition.Y;
    return true;
}

void DrawChangedRows(const std::vector<std::string>& rows, int top, std::vector<std::string>* drawn) {
    // Rows added here are empty, so they differ from any text and get written.
    drawn->resize(rows.size());
    const platform::ConsoleHandle out = platform::GetStdOutputHandle();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == (*drawn)[i]) continue;
        platform::WriteConsoleOutputCharacter(out, rows[i].data(), rows[i].size(),
                                              {0, static_cast<std::int16_t>(top + static_cast<int>(i))});
        (*drawn)[i] = rows[i];
    }
}

}  // namespace tervane::gang
