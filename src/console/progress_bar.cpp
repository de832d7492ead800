// SPDX-License-Identifier: Apache-2.0
#include "console/progress_bar.h"

#include <system_error>

#include "console/output.h"
#include "platform/clock.h"

namespace tervane {
namespace {

// Draws a one-line progress bar by moving the console cursor and writing single cells, and prints
// the closing pass or fail banner. ProgressInit has to come first, since it fetches the console
// handle, row and width that the drawing uses. Each drawing update ends in Advance, which fills
// cells, draws a mark for the state and starts or stops a spinner thread during erasing. That
// thread shares the cursor with the caller, so it is joined before other marks are drawn.
constexpr std::int32_t kModeRedraw = 1;
constexpr std::int32_t kModeResetAttribute = 2;

constexpr std::int32_t kStateDone = 0;
constexpr std::int32_t kStateRetry = 2;
constexpr std::int32_t kStateErasing = 3;

constexpr std::uint32_t kMarkPauseMs = 700;
constexpr std::uint32_t kSpinnerPauseMs = 100;
constexpr char kErasingText[] = "Erasing Chip... ";
constexpr char kSpinnerCycle[] = {'-', '\\', '|', '/'};
// The erasing text is 16 characters long. Started at column 1, it ends in column 16, where the
// spinner turns and "Done" then begins.
constexpr std::int16_t kDoneColumn = 16;

// The row is the one saved by ProgressInit, so output that moves the cursor elsewhere does not
// move the bar.
void MoveTo(const ProgressBar& bar, std::int32_t x) {
    platform::SetConsoleCursorPosition(bar.consoleOut,
                                       {static_cast<std::int16_t>(x), bar.screenInfo.dwCursorPosition.Y});
}

void SetAttribute(const ProgressBar& bar, std::uint16_t attribute) {
    platform::SetConsoleTextAttribute(bar.consoleOut, attribute);
}

// A character of the bar straight to the console. With standard output
// redirected the console may still be there, and a character written to it
// would stand apart from the output (a lone "]" on the screen, or at the
// start of the next line in a pipe).
void PutChar(char c) {
    if (TheProgressBar().onConsole) platform::PutConsoleChar(c);
}

void PutText(const char* text) {
    for (; *text; ++text) PutChar(*text);
}

void SpinnerThread(std::atomic<std::int32_t>* stopFlag) {
    std::size_t next = 0;
    while (stopFlag->load() == 0) {
        // Sleeping before the first character gives the caller time to write the erasing text,
        // whose last cell the backspace then steps onto.
        platform::Sleep(kSpinnerPauseMs);
        PutChar('\b');
        PutChar(kSpinnerCycle[next]);
        next = (next + 1) % sizeof kSpinnerCycle;
    }
    MoveTo(TheProgressBar(), kDoneColumn);
    PutText("Done");
}

// Returns once the thread has seen the flag, after up to about one spinner pause, and has written
// "Done".
void StopSpinner(ProgressBar& bar) {
    bar.spinnerStopFlag.store(1);
    bar.spinnerThread.join();
}

void StartSpinner(ProgressBar& bar) {
    // Cleared before the thread starts; a 1 left from the last stop would end the new spinner at
    // once.
    bar.spinnerStopFlag.store(0);
    try {
        bar.spinnerThread = std::thread(SpinnerThread, &bar.spinnerStopFlag);
    } catch (const std::system_error&) {
        // No spinner this time; the text still shows and the next update tries again.
    }
}

void DrawBrackets(const ProgressBar& bar) {
    const std::int32_t width = bar.screenInfo.dwMaximumWindowSize.X;
    MoveTo(bar, 0);
    Out("[");
    MoveTo(bar, width - 1);
    PutChar(']');
    MoveTo(bar, width - 1);
}

// Fills the bar up to the position and draws the head mark of the state.
void Advance(ProgressBar& bar, std::int32_t position, std::int32_t state, std::int32_t total) {
    const std::int32_t width = bar.screenInfo.dwMaximumWindowSize.X;
    const std::int32_t cells = width - 3;
    // Progress is counted in half cells. At width 79 there are 76 cells, so 50 of 100 gives 76
    // half cells and column 39; position 0 gives column 1, just right of the bracket.
    const std::int32_t halfCells = static_cast<std::int32_t>(static_cast<double>(cells) * position * 2 / total);
    const std::int16_t column = static_cast<std::int16_t>(static_cast<std::int32_t>(halfCells * 0.5 + 1.0));
    if (column >= width - 1) return;

    // The spinner writes wherever the cursor stands, so it is stopped before
    // anything else of this update is drawn.
    const bool stopsSpinner = bar.spinnerThread.joinable() && state != kStateErasing && position != total;
    if (stopsSpinner) StopSpinner(bar);

    if (column != bar.lastFilledColumn || position == total) {
        // Starts at the last head column, so the mark left there is overwritten with '#'. If the
        // position goes back, nothing is drawn here and only the stored column moves.
        for (std::int32_t x = bar.lastFilledColumn; x < column; ++x) {
            MoveTo(bar, x);
            SetAttribute(bar, kAttrDefault);
            PutChar('#');
        }
        // The loop stops short of the head column, so the last cell is filled here. A finished bar
        // gets no state mark.
        if (position == total) {
            MoveTo(bar, width - 2);
            SetAttribute(bar, kAttrDefault);
            PutChar('#');
            return;
        }
        bar.lastFilledColumn = column;
    }

    MoveTo(bar, column);
    std::int32_t markColumn = column;
    // In the update that ends the spinner the mark belongs at the start of the line, and column 0
    // is what the failure test compares and records.
    if (stopsSpinner) {
        MoveTo(bar, 0);
        SetAttribute(bar, kAttrDefault);
        Out("[");
        markColumn = 0;
    }
    // A failure mark stays visible: later updates at the same column draw no mark over it, and a
    // repeated failure there does not pause again.
    if (markColumn == bar.lastFailureColumn) return;

    switch (state) {
        case kStateDone:
            SetAttribute(bar, kAttrGreen);
            // The letter shows the half cell: 76 halves draw 'w' at column 39, 77 draw 'W' in the
            // same place.
            PutChar(halfCells % 2 != 0 ? 'W' : 'w');
            break;
        case kStateErasing:
            // Repeated erasing updates keep the running thread; assigning over a joinable
            // std::thread would end the program.
            if (!bar.spinnerThread.joinable()) StartSpinner(bar);
            SetAttribute(bar, kAttrYellow);
            PutText(kErasingText);
            break;
        case kStateRetry:
            SetAttribute(bar, kAttrDarkYellow);
            PutChar('R');
            // Holds the retry mark in view. Unlike a failure its column is not recorded, so the
            // next update may draw over it.
            platform::Sleep(kMarkPauseMs);
            break;
        default:
            SetAttribute(bar, kAttrRed);
            PutChar('F');
            SetAttribute(bar, kAttrDefault);
            bar.lastFailureColumn = markColumn;
            platform::Sleep(kMarkPauseMs);
            break;
    }
}

}  // namespace

// Destroying a std::thread that is still joinable calls std::terminate, so a running spinner is
// stopped first.
ProgressBar::~ProgressBar() {
    if (spinnerThread.joinable()) {
        spinnerStopFlag.store(1);
        spinnerThread.join();
    }
}

ProgressBar& TheProgressBar() {
    static ProgressBar bar;
    return bar;
}

void ProgressInit(std::int32_t total) {
    ProgressBar& bar = TheProgressBar();
    // The newline goes out before the cursor is read, so the saved row is the fresh line.
    Out("\n");
    bar.consoleOut = platform::GetStdOutputHandle();
    bar.onConsole = platform::GetConsoleScreenBufferInfo(bar.consoleOut, &bar.screenInfo);
    // Leaves the last screen column unused: 80 columns become 79, with the closing bracket at
    // column 78.
    bar.screenInfo.dwMaximumWindowSize.X = static_cast<std::int16_t>(bar.screenInfo.dwMaximumWindowSize.X - 1);
    DrawBrackets(bar);
    Advance(bar, 0, kStateDone, total);
}

void ProgressUpdate(std::int32_t mode, std::int32_t position, std::int32_t state, std::int32_t total) {
    ProgressBar& bar = TheProgressBar();
    // Only restores the text colour; position, state and total are ignored.
    if (mode == kModeResetAttribute) {
        SetAttribute(bar, kAttrDefault);
        return;
    }
    if (mode == kModeRedraw) DrawBrackets(bar);
    Advance(bar, position, state, total);
}

void ShowBanner(bool pass) {
    static constexpr const char* kPassRows[] = {
        "  ########     ###     ######   ######  \n",
        "  ##     ##   ## ##   ##    ## ##    ## \n",
        "  ##     ##  ##   ##  ##       ##       \n",
        "  ########  ##     ##  ######   ######  \n",
        "  ##        #########       ##       ## \n",
        "  ##        ##     ## ##    ## ##    ## \n",
        "  ##        ##     ##  ######   ######  \n",
    };
    static constexpr const char* kFailRows[] = {
        "                          \n",
        "   ######   ##   # #      \n",
        "   #       #  #  # #      \n",
        "   #####  #    # # #      \n",
        "   #      ###### # #      \n",
        "   #      #    # # #      \n",
        "   #      #    # # ###### \n",
    };
    const ProgressBar& bar = TheProgressBar();
    SetAttribute(bar, pass ? kAttrGreen : kAttrBrightRed);
    // Out flushes at each newline, so the rows reach the console before the colour is set back.
    for (const char* row : pass ? kPassRows : kFailRows) Out("%s", row);
    SetAttribute(bar, kAttrDefault);
}

}  // namespace tervane
