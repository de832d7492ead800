// SPDX-License-Identifier: Apache-2.0
#pragma once
// The console window a view draws its rows in.

namespace tervane::gang {

struct Screen {
    int width = 0;
    int height = 0;
    int cursorRow = 0;
};

// False when standard output is not a console (a file or a pipe).
bool ReadScreen(Screen* screen);

}  // namespace tervane::gang
