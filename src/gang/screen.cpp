// SPDX-License-Identifier: Apache-2.0
#include "gang/screen.h"

#include "platform/console.h"

namespace tervane::gang {

bool ReadScreen(Screen* screen) {
    platform::ScreenBufferInfo info;
    if (!platform::GetConsoleScreenBufferInfo(platform::GetStdOutputHandle(), &info)) return false;
    screen->width = info.srWindow.Right - info.srWindow.Left + 1;
    screen->height = info.srWindow.Bottom - info.srWindow.Top + 1;
    screen->cursorRow = info.dwCursorPosition.Y;
    return true;
}

}  // namespace tervane::gang
