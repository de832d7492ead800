// SPDX-License-Identifier: Apache-2.0
#pragma once
// The console window a view draws its rows in.

#include <string>
#include <vector>

namespace tervane::gang {

struct Screen {
    int width = 0;
    int height = 0;
    int cursorRow = 0;
};

// False when standard output is not a console (a file or a pipe).
bool ReadScreen(Screen* screen);

// Writes at their place, from row top down, the rows that differ from what
// drawn says is on the screen, and notes them there.
void DrawChangedRows(const std::vector<std::string>& rows, int top, std::vector<std::string>* drawn);

}  // namespace tervane::gang
