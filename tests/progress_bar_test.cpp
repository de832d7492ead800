// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/progress_bar.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::ConsoleEvent;
using testing::RecordingConsole;
using testing::VirtualClock;

// The bar's row: the console's cursor row (5) after the "\n" that opens the bar.
constexpr int kRow = 6;

void ResetBar() {
    ProgressBar& bar = TheProgressBar();
    bar.consoleOut = 0;
    bar.screenInfo = {};
    bar.lastFilledColumn = 1;
    bar.lastFailureColumn = 0;
    bar.spinnerStopFlag = 0;
}

std::string Cursor(int x, int y) {
    char word[32];
    std::snprintf(word, sizeof word, "@%d,%d", x, y);
    return word;
}

// The console events as words: "out:TEXT" for standard output, "@X,Y" for a
// cursor move, "aN" for a text attribute, and a character written straight
// to the console as itself ("BS" for a backspace).
std::string Trace(const RecordingConsole& console) {
    std::vector<std::string> words;
    for (const ConsoleEvent& event : console.Events()) {
        switch (event.kind) {
            case ConsoleEvent::kStdout: {
                std::string text = "out:";
                for (char c : event.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
                words.push_back(text);
                break;
            }
            case ConsoleEvent::kStderr: words.push_back("err:" + event.text); break;
            case ConsoleEvent::kCursor: words.push_back(Cursor(event.x, event.y)); break;
            case ConsoleEvent::kAttribute: {
                char word[16];
                std::snprintf(word, sizeof word, "a%d", event.attribute);
                words.push_back(word);
                break;
            }
            case ConsoleEvent::kConsoleChar: words.push_back(event.text == "\b" ? "BS" : event.text); break;
            case ConsoleEvent::kOutputCharacter: words.push_back(Cursor(event.x, event.y) + ":" + event.text); break;
        }
    }
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The trace of filling columns from..to-1 with "#", each word followed by a space.
std::string Fill(int from, int to) {
    std::string text;
    for (int x = from; x < to; ++x) text += Cursor(x, kRow) + " a7 # ";
    return text;
}

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override { ResetBar(); }

    std::string Row(int from, int to) const {
        std::string text;
        for (int x = from; x < to; ++x) text += console.CellAt(x, kRow);
        return text;
    }

    RecordingConsole console{80, 5};
    VirtualClock clock;
};

TEST_F(ProgressBarTest, InitDrawsTheBracketsAndAGreenHead) {
    ProgressInit(10);
    EXPECT_EQ(Trace(console), "out:\\n @0,6 out:[ @78,6 ] @78,6 @1,6 a2 w");
    EXPECT_EQ(console.AttributeAt(1, kRow), kAttrGreen);
    EXPECT_EQ(console.Attribute(), kAttrGreen);
    EXPECT_EQ(TheProgressBar().screenInfo.dwMaximumWindowSize.X, 79);
}

TEST_F(ProgressBarTest, FillsMarksAFailureAndKeepsItsColumnFreeOfMarks) {
    ProgressInit(10);

    console.Clear();
    ProgressUpdate(0, 1, 0, 10);
    EXPECT_EQ(Trace(console), Fill(1, 8) + "@8,6 a2 W");

    console.Clear();
    ProgressUpdate(0, 2, 1, 10);
    EXPECT_EQ(Trace(console), Fill(8, 16) + "@16,6 a4 F a7");
    EXPECT_EQ(TheProgressBar().lastFailureColumn, 16);
    EXPECT_EQ(clock.SleptMs(), 700u);

    console.Clear();
    ProgressUpdate(0, 2, 0, 10);
    EXPECT_EQ(Trace(console), "@16,6");

    console.Clear();
    ProgressUpdate(0, 10, 0, 10);
    EXPECT_EQ(Trace(console), Fill(16, 77) + "@77,6 a7 #");
    EXPECT_EQ(Row(0, 80), "[" + std::string(77, '#') + "] ");
    for (int x = 1; x <= 77; ++x) EXPECT_EQ(console.AttributeAt(x, kRow), kAttrDefault) << x;
}

TEST_F(ProgressBarTest, ThePositionMayMoveBack) {
    ProgressInit(10);
    ProgressUpdate(0, 2, 0, 10);
    EXPECT_EQ(Row(0, 18), "[###############w ");

    console.Clear();
    ProgressUpdate(0, 1, 0, 10);
    EXPECT_EQ(Trace(console), "@8,6 a2 W");
    EXPECT_EQ(TheProgressBar().lastFilledColumn, 8);
    EXPECT_EQ(Row(0, 18), "[#######W#######w ");

    console.Clear();
    ProgressUpdate(0, 2, 0, 10);
    EXPECT_EQ(Trace(console), Fill(8, 16) + "@16,6 a2 w");
}

TEST_F(ProgressBarTest, ColumnsAtTheClosingBracketOrBeyondDrawNothing) {
    struct Case {
        std::int32_t position;
        std::int32_t total;
    };
    // 11 of 10 lands on column 84; 102 of 100 lands on 78, the closing bracket.
    for (const Case& c : {Case{11, 10}, Case{102, 100}}) {
        ResetBar();
        RecordingConsole fresh;
        ProgressInit(c.total);
        fresh.Clear();
        ProgressUpdate(0, c.position, 0, c.total);
        EXPECT_EQ(Trace(fresh), "") << c.position;
        EXPECT_EQ(TheProgressBar().lastFilledColumn, 1);
    }
    // One step short of the bracket is still drawn.
    ResetBar();
    ProgressInit(100);
    console.Clear();
    ProgressUpdate(0, 101, 0, 100);
    EXPECT_EQ(Trace(console), Fill(1, 77) + "@77,6 a2 W");
}

TEST_F(ProgressBarTest, EachStateDrawsItsMark) {
    struct Case {
        std::int32_t state;
        std::int32_t position;
        const char* trace;
        std::uint64_t sleptMs;
        std::int32_t failureColumn;
    };
    const Case cases[] = {
        {0, 1, "@8,6 a2 W", 0, 0},       // odd half cell
        {0, 2, "@16,6 a2 w", 0, 0},      // even half cell
        {1, 1, "@8,6 a4 F a7", 700, 8},
        {2, 1, "@8,6 a6 R", 700, 0},
        {5, 1, "@8,6 a4 F a7", 700, 8},  // any other state is a failure
        {-1, 1, "@8,6 a4 F a7", 700, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ResetBar();
        RecordingConsole fresh;
        ProgressInit(10);
        const std::uint64_t sleptBefore = clock.SleptMs();
        fresh.Clear();
        ProgressUpdate(0, c.position, c.state, 10);
        EXPECT_EQ(Trace(fresh), Fill(1, c.position == 1 ? 8 : 16) + c.trace);
        EXPECT_EQ(clock.SleptMs() - sleptBefore, c.sleptMs);
        EXPECT_EQ(TheProgressBar().lastFailureColumn, c.failureColumn);
    }
}

TEST_F(ProgressBarTest, ModesRedrawUpdateOrOnlyResetTheAttribute) {
    struct Case {
        std::int32_t mode;
        std::string trace;
    };
    const Case cases[] = {
        {0, Fill(1, 8) + "@8,6 a2 W"},
        {9, Fill(1, 8) + "@8,6 a2 W"},  // any other mode acts as mode 0
        {1, "@0,6 out:[ @78,6 ] @78,6 " + Fill(1, 8) + "@8,6 a2 W"},
        {2, "a7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ResetBar();
        RecordingConsole fresh;
        ProgressInit(10);
        fresh.Clear();
        ProgressUpdate(c.mode, 1, 0, 10);
        EXPECT_EQ(Trace(fresh), c.trace);
    }
    // Mode 2 ignores the other arguments, a failure state among them.
    ResetBar();
    ProgressInit(10);
    console.Clear();
    ProgressUpdate(2, 5, 1, 10);
    EXPECT_EQ(Trace(console), "a7");
    EXPECT_EQ(TheProgressBar().lastFailureColumn, 0);
}

TEST_F(ProgressBarTest, BannersInTheirColours) {
    const std::string pass =
        "a2 "
        "out:  ########     ###     ######   ######  \\n "
        "out:  ##     ##   ## ##   ##    ## ##    ## \\n "
        "out:  ##     ##  ##   ##  ##       ##       \\n "
        "out:  ########  ##     ##  ######   ######  \\n "
        "out:  ##        #########       ##       ## \\n "
        "out:  ##        ##     ## ##    ## ##    ## \\n "
        "out:  ##        ##     ##  ######   ######  \\n "
        "a7";
    const std::string fail =
        "a12 "
        "out:                          \\n "
        "out:   ######   ##   # #      \\n "
        "out:   #       #  #  # #      \\n "
        "out:   #####  #    # # #      \\n "
        "out:   #      ###### # #      \\n "
        "out:   #      #    # # #      \\n "
        "out:   #      #    # # ###### \\n "
        "a7";
    ProgressInit(10);
    console.Clear();
    ShowBanner(true);
    EXPECT_EQ(Trace(console), pass);
    console.Clear();
    ShowBanner(false);
    EXPECT_EQ(Trace(console), fail);
}

// A virtual clock on which the spinner thread's pauses end only when the test
// lets one pass or the spinner has been told to stop, so the spinner turns
// exactly as often as the test says and never writes while the test does.
class SpinnerClock : public VirtualClock {
public:
    ~SpinnerClock() override {
        ProgressBar& bar = TheProgressBar();
        if (bar.spinnerThread.joinable()) {
            bar.spinnerStopFlag = 1;
            bar.spinnerThread.join();
        }
    }

    void Sleep(std::uint32_t milliseconds) override {
        if (std::this_thread::get_id() == testThread_) {
            VirtualClock::Sleep(milliseconds);
            return;
        }
        ++entered_;
        while (permits_ == 0 && TheProgressBar().spinnerStopFlag == 0) std::this_thread::yield();
        if (permits_ > 0) --permits_;
        spinnerSleptMs_ += milliseconds;
    }

    // Waits until the spinner is in its given pause, its writes before it done.
    void WaitForPause(int pause) const {
        while (entered_ < pause) std::this_thread::yield();
    }

    void Turn(int turns) {
        for (int i = 0; i < turns; ++i) {
            const int next = entered_ + 1;
            ++permits_;
            WaitForPause(next);
        }
    }

    std::uint64_t SpinnerSleptMs() const { return spinnerSleptMs_; }

private:
    const std::thread::id testThread_ = std::this_thread::get_id();
    std::atomic<int> entered_{0};
    std::atomic<int> permits_{0};
    std::atomic<std::uint64_t> spinnerSleptMs_{0};
};

TEST_F(ProgressBarTest, SpinnerTurnsUntilAnUpdateStopsIt) {
    SpinnerClock spinnerClock;
    ProgressInit(10);

    ProgressUpdate(0, 1, 3, 10);
    spinnerClock.WaitForPause(1);
    EXPECT_EQ(Row(0, 25), "[#######Erasing Chip...  ");
    EXPECT_EQ(console.AttributeAt(8, kRow), kAttrYellow);
    EXPECT_EQ(console.Attribute(), kAttrYellow);

    console.Clear();
    spinnerClock.Turn(5);
    EXPECT_EQ(Trace(console), "BS - BS \\ BS | BS / BS -");
    EXPECT_EQ(console.CellAt(23, kRow), '-');

    // Erasing again redraws the text; the running spinner carries on.
    const std::thread::id spinner = TheProgressBar().spinnerThread.get_id();
    ProgressUpdate(0, 1, 3, 10);
    EXPECT_EQ(TheProgressBar().spinnerThread.get_id(), spinner);
    spinnerClock.Turn(1);
    EXPECT_EQ(console.CellAt(23, kRow), '\\');

    // The spinner ends its turn and writes "Done" before the bar is filled;
    // the bracket is redrawn and no mark follows it.
    console.Clear();
    ProgressUpdate(0, 2, 0, 10);
    EXPECT_FALSE(TheProgressBar().spinnerThread.joinable());
    EXPECT_EQ(Trace(console), "BS | @16,6 D o n e " + Fill(8, 16) + "@16,6 @0,6 a7 out:[");
    EXPECT_EQ(Row(0, 25), "[###############Done...| ");
    EXPECT_EQ(spinnerClock.SpinnerSleptMs(), 700u);
}

TEST(ProgressBarWithoutConsole, ShowsOnlyTheOpeningLineAndBracket) {
    ResetBar();
    RecordingConsole console(0);
    VirtualClock clock;
    ProgressInit(10);
    ProgressUpdate(0, 1, 0, 10);
    ProgressUpdate(0, 5, 1, 10);
    ProgressUpdate(0, 10, 0, 10);
    EXPECT_EQ(console.Stdout(), "\n[");
    // The console device may be there while output is redirected: a "]"
    // written to it would stand alone on the screen, or start the next line
    // of a pipe.
    for (const ConsoleEvent& event : console.Events()) {
        EXPECT_NE(event.kind, ConsoleEvent::kCursor);
        EXPECT_NE(event.kind, ConsoleEvent::kAttribute);
        EXPECT_NE(event.kind, ConsoleEvent::kConsoleChar) << event.text;
    }
}

// The real console with standard output redirected to a file.
TEST(ProgressBarWithoutConsole, WritesNothingElseToAFile) {
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
    ResetBar();
    VirtualClock clock;
    const testing::TempDir dir;
    std::string path = dir.File("stdout-XXXXXX");
    const int file = mkstemp(path.data());
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);

    ProgressInit(10);
    ProgressUpdate(0, 1, 0, 10);
    ProgressUpdate(0, 5, 1, 10);
    ProgressUpdate(1, 7, 2, 10);
    ProgressUpdate(0, 10, 0, 10);

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    std::ifstream written(path, std::ios::binary);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "\n[[");
}

}  // namespace
}  // namespace tervane
