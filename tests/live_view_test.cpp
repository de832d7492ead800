// SPDX-License-Identifier: Apache-2.0
// The gang's live view through the recording console: rows redrawn in place
// on a terminal, one line per step and per end off it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gang/board_row.h"
#include "gang/live_view.h"
#include "support/recording_console.h"

namespace tervane::gang {
namespace {

using testing::ConsoleEvent;
using testing::RecordingConsole;

// Drives the live view against a console that records what is written to it and checks the text on
// its rows, its cursor and its standard output. The console is not passed to the view, so each
// test builds it before calling StartLiveView. Tests then change the BoardState values themselves
// and hand the same vector to ShowBoards, or to EndLiveView for the last drawing; the view keeps
// what it has already shown. Clear is called between phases so that later checks see only the
// writes made since, while the rows on the screen stay.
constexpr int kTop = 5;  // the recording console's cursor row when the view starts

// A running board with no step yet, which the view shows as "starting". Tests that need a waiting
// or finished board change the outcome afterwards.
BoardState Board(std::string name, std::string bridge) {
    BoardState board;
    board.name = std::move(name);
    board.bridge = std::move(bridge);
    board.outcome = BoardOutcome::kRunning;
    return board;
}

// Sets both records of a step: a row on a terminal shows the current one, while the line output
// goes through the history, so steps begun between two calls are still printed one by one.
void Begin(BoardState& board, const std::string& step) {
    board.step = step;
    board.steps.push_back(step);
}

// Ends the board in the step "version" with its pages complete. The page count is copied from
// pagesTotal, so a test that wants a full bar sets pagesTotal first.
void Pass(BoardState& board, std::int64_t totalMs) {
    board.outcome = BoardOutcome::kPassed;
    Begin(board, "version");
    board.pagesDone = board.pagesTotal;
    board.message = "\n\nNo error\n";
    board.firmwareVersion = "1.4.0.7";
    board.partition = 1;
    board.totalMs = totalMs;
}

// Leaves the step, the pages and elapsedMs alone, so the row goes on showing where the board
// stopped while its time comes from totalMs.
void Fail(BoardState& board, std::int32_t code, std::string message, std::int64_t totalMs) {
    board.outcome = BoardOutcome::kFailed;
    board.code = code;
    board.message = std::move(message);
    board.totalMs = totalMs;
}

// Returns copies in the order they were recorded, so the position in the result is the order of
// writing.
std::vector<ConsoleEvent> EventsOf(const RecordingConsole& console, ConsoleEvent::Kind kind) {
    std::vector<ConsoleEvent> events;
    for (const ConsoleEvent& event : console.Events())
        if (event.kind == kind) events.push_back(event);
    return events;
}

TEST(LiveViewOnATerminal, DrawsARowPerBoardAndRedrawsOnlyWhatChangedInPlace) {
    RecordingConsole console(100, kTop);
    std::vector<BoardState> boards{Board("1", "sim:a.bin"), Board("2", "sim:b.bin,bus=1m")};
    boards[1].outcome = BoardOutcome::kWaiting;

    LiveView view = StartLiveView(boards);
    ASSERT_TRUE(view.screen.terminal);
    // The columns line up across boards: "sim:a.bin" is padded to the 16 characters of
    // "sim:b.bin,bus=1m", the longest bridge.
    EXPECT_EQ(console.RowAt(kTop), "1  sim:a.bin         starting  [....................]     0.0 s");
    EXPECT_EQ(console.RowAt(kTop + 1), "2  sim:b.bin,bus=1m  waiting   [....................]     0.0 s");
    EXPECT_EQ(console.RowAt(kTop + 2), "2 boards: 1 waiting, 1 running, 0 passed, 0 failed");
    EXPECT_EQ(console.CursorRow(), kTop + 3);
    // Kept before Clear empties the recorded output. The check at the end for escape characters
    // needs this text, and the check for empty standard output needs it gone.
    const std::string firstDraw = console.Stdout();
    console.Clear();

    Begin(boards[0], "pages");
    boards[0].pagesDone = 9;
    boards[0].pagesTotal = 37;
    boards[0].elapsedMs = 1540;
    ShowBoards(view, boards);
    // The bar has 20 cells and rounds down: 9 * 20 / 37 is 4.86, so four are filled.
    EXPECT_EQ(console.RowAt(kTop), "1  sim:a.bin         pages     [####................]  9/37    1.5 s");
    console.Clear();
    boards[0].pagesDone = 10;
    ShowBoards(view, boards);
    // Nothing changed since the call before, so this one must add no write; the count of one below
    // depends on it.
    ShowBoards(view, boards);
    // Only the changed row was written, once, and in place.
    const std::vector<ConsoleEvent> writes = EventsOf(console, ConsoleEvent::kOutputCharacter);
    // An assertion that ends the test, because the next lines index the first write.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].y, kTop);
    // One less than the width of 100: a row leaves the last column free, and its padding wipes any
    // longer text shown there before.
    EXPECT_EQ(writes[0].text.size(), 99u) << "padded over what the row showed before";
    console.Clear();

    boards[1].outcome = BoardOutcome::kRunning;
    Begin(boards[1], "commit");
    boards[1].elapsedMs = 3000;
    Fail(boards[1], -126, "\n\nERROR: CRC Check Error.\n", 3210);
    Pass(boards[0], 4520);
    // Differs from the total of 4520 on purpose: a finished row must show 4.5 s from totalMs,
    // where elapsedMs would give 4.6 s.
    boards[0].elapsedMs = 4600;
    EndLiveView(view, boards);
    EXPECT_EQ(console.RowAt(kTop), "1  sim:a.bin         version   [####################] 37/37    4.5 s  PASS");
    EXPECT_EQ(console.RowAt(kTop + 1),
              "2  sim:b.bin,bus=1m  commit    [....................]          3.2 s  FAIL -126 CRC Check Error.");
    // The waiting count is left out once it is zero, while the other three stay even at zero.
    EXPECT_EQ(console.RowAt(kTop + 2), "2 boards: 0 running, 1 passed, 1 failed");

    EXPECT_EQ(console.Stdout(), "") << "redraws never write through standard output";
    EXPECT_EQ(console.CursorRow(), kTop + 3) << "the cursor stays below the view";
    EXPECT_EQ(firstDraw.find('\x1b'), std::string::npos);
}

TEST(LiveViewOnATerminal, RowsFitTheWidthAndNamesCannotMoveTheCursor) {
    RecordingConsole console(48, kTop);
    std::vector<BoardState> boards{
        Board("tray\x1b[2J", "i2c:/dev/i2c-1,reset=gpiochip0:17\nmore"),
        Board("\x7f\xc3\xa9", "sim:a.bin"),
    };
    // Escaped, this step is "pages\x0D", nine characters, one more than the step column holds. It
    // is cut to "pages\x0", which is still printable.
    Begin(boards[0], "pages\r");
    Fail(boards[1], -126, "bad\x1b[31m", 10);

    LiveView view = StartLiveView(boards);
    ShowBoards(view, boards);
    // One column short of room for the bridge at its narrowest: it goes.
    EXPECT_EQ(console.RowAt(kTop), "tray\\x1B[2J   pages\\x0    0.0 s");
    // Fills the 47 usable columns exactly: each of the three name bytes takes four characters once
    // escaped, and the message gets the four columns left after the code, hence "b...".
    EXPECT_EQ(console.RowAt(kTop + 1), "\\x7F\\xC3\\xA9  starting    0.0 s  FAIL -126 b...");

    // Every row as written, at the start through standard output and then in place.
    std::string written = console.Stdout();
    // Text written in place carries no line end, unlike the first drawing, so one is added for
    // getline to split the rows.
    for (const ConsoleEvent& event : EventsOf(console, ConsoleEvent::kOutputCharacter)) written += event.text + "\n";
    std::istringstream rows(written);
    for (std::string row; std::getline(rows, row);) {
        EXPECT_LE(row.size(), 47u) << row;
        EXPECT_EQ(row.find_first_of("\x1b\r"), std::string::npos) << row;
    }
    EXPECT_EQ(console.Stdout().size(), 3u * 48u) << "three rows of 47 characters and their line ends";
}

// Two names that cut alike, a failure whose code must show whole, a run with its pages going.
std::vector<BoardState> Tray() {
    std::vector<BoardState> boards{Board("station7-slot-01-left", "i2c:usb=1-2.3,reset=5"),
                                   Board("station7-slot-01-right", "i2c:usb=1-2.4,reset=5"),
                                   Board("3", "sim:gang-3.bin,bus=400k")};
    Begin(boards[0], "commit");
    boards[0].pagesTotal = 37;
    // Rounds to 6.0 s. The 3250 ms of the second board is a tie that must go up to 3.3 s, and 1540
    // ms gives 1.5 s.
    Pass(boards[0], 5994);
    Begin(boards[1], "commit");
    Fail(boards[1], -126, "\n\nERROR: CRC Check Error.\n", 3250);
    Begin(boards[2], "pages");
    boards[2].pagesDone = 9;
    boards[2].pagesTotal = 37;
    boards[2].elapsedMs = 1540;
    return boards;
}

// Rows are counted from the top of the screen. For a whole view, count is the number of boards
// plus one for the totals.
std::vector<std::string> RowsAt(const RecordingConsole& console, int first, std::size_t count) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back(console.RowAt(first + static_cast<int>(i)));
    return rows;
}

TEST(LiveViewOnATerminal, AtEveryWidthTheResultIsWholeAndTheNamesApart) {
    struct Case {
        int width;
        std::vector<std::string> rows;
    };
    // The widths sit near the limits. At 60, a 22-character name, step, pages, time and "FAIL
    // -126" take exactly the 59 usable columns. At 80 there are 20 more, which give the bridge 18
    // and its two-space gap. At 120 the bar returns and the failure message gets the 11 columns
    // left, "CRC Chec...".
    const Case cases[] = {
        {120,
         {"station7-slot-01-left   i2c:usb=1-2.3,reset=5    version   [####################] 37/37    6.0 s  PASS",
          "station7-slot-01-right  i2c:usb=1-2.4,reset=5    commit    [....................]          3.3 s  FAIL -126 "
          "CRC Chec...",
          "3                       sim:gang-3.bin,bus=400k  pages     [####................]  9/37    1.5 s",
          "3 boards: 1 running, 1 passed, 1 failed"}},
        // The bar gives way first, its pages staying, then the bridge,
        {80,
         {"station7-slot-01-left   i2c:usb=1-2.3,r...  version   37/37    6.0 s  PASS",
          "station7-slot-01-right  i2c:usb=1-2.4,r...  commit             3.3 s  FAIL -126",
          "3                       sim:gang-3.bin,...  pages      9/37    1.5 s",
          "3 boards: 1 running, 1 passed, 1 failed"}},
        {60,
         {"station7-slot-01-left   version   37/37    6.0 s  PASS",
          "station7-slot-01-right  commit             3.3 s  FAIL -126",
          "3                       pages      9/37    1.5 s",
          "3 boards: 1 running, 1 passed, 1 failed"}},
        // then the name (cut at the end both would show "statio...", so they
        // keep their ends), then the time; never the step, pages or result.
        {40,
         {"sta...ft  version   37/37  PASS",
          "sta...ht  commit           FAIL -126",
          "3         pages      9/37",
          "3 boards: 1 running, 1 passed, 1 failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        RecordingConsole console(c.width, kTop);
        const std::vector<BoardState> boards = Tray();
        LiveView view = StartLiveView(boards);
        ASSERT_TRUE(view.screen.terminal);
        const std::vector<std::string> rows = RowsAt(console, kTop, 4);
        EXPECT_EQ(rows, c.rows);
        for (const std::string& row : rows) EXPECT_LT(row.size(), static_cast<std::size_t>(c.width)) << row;
        EXPECT_TRUE(rows[0].ends_with("PASS")) << rows[0];
        // The code must be followed by a space or end the row; a code cut to "-12" would match
        // neither.
        EXPECT_TRUE(rows[1].find("FAIL -126 ") != std::string::npos || rows[1].ends_with("FAIL -126")) << rows[1];
        // Columns are at least two spaces apart and these names hold no double space, so the text
        // before the first one is the name as shown.
        EXPECT_NE(rows[0].substr(0, rows[0].find("  ")), rows[1].substr(0, rows[1].find("  ")));
        EXPECT_NE(rows[3].find("1 running, 1 passed, 1 failed"), std::string::npos) << rows[3];
    }
}

TEST(LiveViewOnATerminal, TooNarrowForANameAndAResultGetsLines) {
    RecordingConsole console(16, kTop);
    std::vector<BoardState> boards = Tray();
    LiveView view = StartLiveView(boards);
    EXPECT_FALSE(view.screen.terminal);
    // Starting in lines prints the whole history at once, board by board: the steps in order, then
    // the end if there is one. The running board has only its step.
    EXPECT_EQ(console.Stdout(),
              "station7-slot-01-left: commit\n"
              "station7-slot-01-left: version\n"
              "station7-slot-01-left: PASS in 6.0 s, firmware 1.4.0.7, partition 1\n"
              "station7-slot-01-right: commit\n"
              "station7-slot-01-right: FAIL -126 in 3.3 s: CRC Check Error.\n"
              "3: pages\n");
}

// A terminal may wrap the rows drawn wider than the window is now, moving
// every row below them: the view starts again below and never writes over
// what it drew before. Made too narrow, it goes on in lines.
TEST(LiveViewOnATerminal, AWindowMadeNarrowerGetsTheViewAfresh) {
    RecordingConsole console(120, kTop);
    std::vector<BoardState> boards = Tray();
    // Taken back to running so that the Pass near the end of the test is a new result for the view
    // to report.
    boards[0].outcome = BoardOutcome::kRunning;
    LiveView view = StartLiveView(boards);
    const std::vector<std::string> wide = RowsAt(console, kTop, 4);

    console.SetWidth(60);
    console.Clear();
    boards[2].elapsedMs = 2540;
    ShowBoards(view, boards);
    EXPECT_EQ(RowsAt(console, kTop, 4), wide) << "the rows drawn at 120 columns are left alone";
    // Three boards and the totals took four rows, so the new view begins at kTop + 4 and leaves
    // the cursor at kTop + 8.
    const std::vector<std::string> narrow = RowsAt(console, kTop + 4, 4);
    for (const std::string& row : narrow) EXPECT_LT(row.size(), 60u) << row;
    EXPECT_NE(narrow[2].find("2.5 s"), std::string::npos) << narrow[2];
    EXPECT_EQ(console.CursorRow(), kTop + 8);
    for (const ConsoleEvent& event : EventsOf(console, ConsoleEvent::kOutputCharacter)) EXPECT_GE(event.y, kTop + 4);

    // Wider again: redrawn in place, over the rows just drawn.
    console.SetWidth(80);
    console.Clear();
    boards[2].elapsedMs = 3540;
    ShowBoards(view, boards);
    EXPECT_EQ(console.Stdout(), "");
    EXPECT_EQ(console.CursorRow(), kTop + 8);
    EXPECT_NE(console.RowAt(kTop + 6).find("3.5 s"), std::string::npos) << console.RowAt(kTop + 6);

    console.SetWidth(16);
    console.Clear();
    Pass(boards[0], 5994);
    ShowBoards(view, boards);
    EXPECT_FALSE(view.screen.terminal);
    // The steps Tray gave this board were already shown on the terminal and are not repeated; only
    // the "version" added by the second Pass and the result are new.
    EXPECT_EQ(console.Stdout(), "station7-slot-01-left: version\n"
                                "station7-slot-01-left: PASS in 6.0 s, firmware 1.4.0.7, partition 1\n");
    EXPECT_TRUE(EventsOf(console, ConsoleEvent::kOutputCharacter).empty());
}

TEST(LiveViewRows, NamesThatWouldCutAlikeAreCutInTheMiddle) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::size_t width;
        std::vector<std::string> shown;
    };
    // The dots count towards the width. In the last case nine characters of the name remain; split
    // evenly, both names would read "stati...left", so the end grows to six characters, reaching
    // the digit that differs, and the start shrinks to three.
    const Case cases[] = {
        {"all fit", {"left", "right"}, 8, {"left", "right"}},
        {"cut at the end where that tells them apart", {"station7-left", "bench2-slot-09"}, 10,
         {"station...", "bench2-..."}},
        {"ends kept where the starts are alike", {"station7-slot-01-left", "station7-slot-01-right", "3"}, 16,
         {"station...1-left", "station...-right", "3"}},
        {"more of the end where the middle differs", {"station7-slot-01-left", "station7-slot-02-left"}, 12,
         {"sta...1-left", "sta...2-left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortNames(c.names, c.width), c.shown);
    }
}

TEST(LiveViewRows, TheTotalsKeepTheirCountsAtAnyWidth) {
    std::vector<BoardState> boards = Tray();
    boards.push_back(Board("4", "sim:d"));
    boards[3].outcome = BoardOutcome::kWaiting;
    // The longest form that fits is used. The four forms here take 50, 40, 26 and 11 characters,
    // so 45 loses only the number of boards, and 30 and 12 shorten the words.
    EXPECT_EQ(TotalsLine(boards, 80), "4 boards: 1 waiting, 1 running, 1 passed, 1 failed");
    EXPECT_EQ(TotalsLine(boards, 45), "1 waiting, 1 running, 1 passed, 1 failed");
    EXPECT_EQ(TotalsLine(boards, 30), "1 wait 1 run 1 pass 1 fail");
    EXPECT_EQ(TotalsLine(boards, 12), "1w 1r 1p 1f");
}

TEST(LiveViewOnATerminal, AGangTallerThanTheWindowGetsLines) {
    RecordingConsole console(80, kTop);  // a window of 25 rows
    // With the totals, 24 boards fill all 25 rows and leave none for the cursor below the view.
    // With 23 there is just room.
    std::vector<BoardState> boards(24, Board("b", "sim:x"));
    EXPECT_FALSE(StartLiveView(boards).screen.terminal);
    boards.pop_back();
    EXPECT_TRUE(StartLiveView(boards).screen.terminal);
}

TEST(LiveViewOffATerminal, OneLinePerStepAndPerEndPrefixedByTheName) {
    RecordingConsole console(0);
    std::vector<BoardState> boards{Board("1", "sim:a"), Board("left", "sim:b"), Board("3", "sim:c"),
                                   Board("4", "sim:d")};
    LiveView view = StartLiveView(boards);
    EXPECT_FALSE(view.screen.terminal);
    EXPECT_EQ(console.Stdout(), "") << "no step yet, nothing to say";

    for (BoardState& board : boards) Begin(board, "reset");
    ShowBoards(view, boards);
    ShowBoards(view, boards);
    Begin(boards[0], "pages");
    boards[0].pagesTotal = 37;
    ShowBoards(view, boards);
    // Pages and time move on in 37 calls without a line, since only steps and ends are printed off
    // a terminal.
    for (int done = 1; done <= 37; ++done) {
        boards[0].pagesDone = done;
        boards[0].elapsedMs += 100;
        ShowBoards(view, boards);
    }
    // Steps and the end between two calls: every line, in order.
    Begin(boards[1], "commit");
    // Set before the changes to the first board but printed after them: one call goes through the
    // boards in vector order and prints all that is new for each.
    Fail(boards[1], -126, "\n\nERROR: CRC Check Error.\n", 3250);
    Begin(boards[0], "commit");
    Begin(boards[0], "reboot");
    Pass(boards[0], 4500);
    boards[2].outcome = BoardOutcome::kTimedOut;
    // A board that timed out or was interrupted reports elapsedMs, as no total is set for it.
    boards[2].elapsedMs = 60000;
    ShowBoards(view, boards);
    boards[3].outcome = BoardOutcome::kInterrupted;
    boards[3].elapsedMs = 2100;
    // The interruption has not been through ShowBoards, so EndLiveView has to print what is still
    // pending.
    EndLiveView(view, boards);

    EXPECT_EQ(console.Stdout(),
              "1: reset\n"
              "left: reset\n"
              "3: reset\n"
              "4: reset\n"
              "1: pages\n"
              "1: commit\n"
              "1: reboot\n"
              "1: version\n"
              "1: PASS in 4.5 s, firmware 1.4.0.7, partition 1\n"
              "left: commit\n"
              "left: FAIL -126 in 3.3 s: CRC Check Error.\n"
              "3: FAIL timed out after 60.0 s\n"
              "4: FAIL interrupted after 2.1 s\n");
    for (const ConsoleEvent& event : console.Events()) {
        EXPECT_NE(event.kind, ConsoleEvent::kCursor);
        EXPECT_NE(event.kind, ConsoleEvent::kOutputCharacter);
    }
}

TEST(LiveViewOffATerminal, NamesAndMessagesAreShownPrintable) {
    RecordingConsole console(0);
    std::vector<BoardState> boards{Board("a\x1b[1A", "sim:a")};
    LiveView view = StartLiveView(boards);
    Begin(boards[0], "re\x1bset");
    // The newline inside the message is escaped as \x0A to keep the result on one line, whereas
    // those around the messages in the other tests are dropped.
    Fail(boards[0], 1, "no\nbridge\x9b", 5);
    EndLiveView(view, boards);
    EXPECT_EQ(console.Stdout(),
              "a\\x1B[1A: re\\x1Bset\n"
              "a\\x1B[1A: FAIL 1 in 0.0 s: no\\x0Abridge\\x9B\n");
}

}  // namespace
}  // namespace tervane::gang
