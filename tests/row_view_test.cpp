// SPDX-License-Identifier: Apache-2.0
// The one view of the tray and the station through the recording console:
// long names and bridges at every width, windows too low for the rows, and
// a window made smaller while boards run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/live_view.h"
#include "gang/station_view.h"
#include "support/recording_console.h"

namespace tervane::gang {
namespace {

using testing::ConsoleEvent;
using testing::RecordingConsole;

// Checks what the tray and station views draw for boards and slots whose names and bridges are too
// long for the window. Small builders make BoardState and SlotState values, a view is started on
// them through a RecordingConsole, and the tests read back either the screen rows from kTop down
// or the plain lines on standard output. Which of the two to expect follows from
// view.screen.terminal, which turns false when the window is too narrow or too low. The console
// must be made before the view, and the same view passed to each later ShowSlots, as it carries
// the state between calls.
constexpr int kTop = 5;  // the recording console's cursor row when the view starts

// Indexed together with kBridges, so entry i of both describes one slot. The names differ only
// near their ends, so a shortened name has to keep its tail: "sta...1-left" still tells left from
// right.
const char* const kNames[] = {"station7-slot-01-left", "station7-slot-01-right", "station7-slot-02-left",
                              "station7-slot-02-right", "station7-slot-03-left", "station7-slot-03-right"};
const char* const kBridges[] = {"i2c:usb=1-2.3.4.1,reset=5", "sim:/var/lib/rig/slot01.bin,present=/run/rig/slot01",
                                "i2c:usb=1-2.3.4.2,reset=6", "i2c:usb=1-2.3.4.3,reset=7",
                                "sim:/var/lib/rig/slot03.bin,present=/run/rig/slot03", "i2c:usb=1-2.3.4.4,reset=8"};

BoardState Running(std::size_t i, const std::string& step, std::int32_t done, std::int32_t total, std::int64_t ms) {
    BoardState board{.name = kNames[i], .bridge = kBridges[i], .step = step, .pagesDone = done, .pagesTotal = total,
                     .elapsedMs = ms, .outcome = BoardOutcome::kRunning};
    // The list of steps ends with the current one. Line output follows this list, so a test that
    // moves a board on must append to it.
    board.steps = {"reset", "download", step};
    return board;
}

BoardState Passed(std::size_t i) {
    BoardState board = Running(i, "version", 97, 97, 5600);
    board.outcome = BoardOutcome::kPassed;
    board.firmwareVersion = "1.4.0.8";
    board.partition = 1;
    // Differs from the elapsed 5600 on purpose of the check: a finished board's row must show 5.5
    // s, from the total, and not 5.6 s.
    board.totalMs = 5508;
    return board;
}

BoardState Failed(std::size_t i, std::int32_t code, const std::string& message) {
    BoardState board = Running(i, "commit", 97, 97, 4900);
    board.outcome = BoardOutcome::kFailed;
    board.code = code;
    // Takes the message as the tool prints it, with blank lines, "ERROR: " and a newline around
    // it; the views are expected to show only the sentence inside.
    board.message = message;
    board.totalMs = 4812;
    return board;
}

// One board of each outcome, which gives the totals "1 running, 1 passed, 1 failed". The running
// one also checks the bar: 48 of 97 pages fill 7 of its 15 cells, as 48 * 15 / 97 is 7.4.
std::vector<BoardState> Tray() { return {Passed(0), Failed(1, -126, "\n\nERROR: CRC Check Error.\n"), Running(2, "pages", 48, 97, 2140)}; }

SlotState Slot(std::size_t i, SlotPhase phase, std::int32_t seq, BoardState board) {
    SlotState slot{.name = kNames[i], .bridge = kBridges[i], .phase = phase, .board = std::move(board), .seq = seq};
    // The board being written is not done yet, so an updating slot with seq 3 has 2 done. Such a
    // slot needs a seq of at least 1, or the count goes negative.
    slot.done = phase == SlotPhase::kUpdating ? seq - 1 : seq;
    // One finished board counts as failed and the rest as passed: seq 12 while holding gives 11
    // passed and 1 failed. With none done, both stay 0.
    slot.passed = slot.done > 0 ? slot.done - 1 : 0;
    slot.failed = slot.done - slot.passed;
    return slot;
}

// A slot in each state a row can show, their counts of a station long at work.
std::vector<SlotState> Station() {
    // The done counts 4, 12, 2, 0, 7 and 2 make the 27 boards of the totals row; 22 passed, and 22
    // / 27 is the 81.5% yield. Changing a seq here changes those expected rows too.
    std::vector<SlotState> slots{
        Slot(0, SlotPhase::kHolding, 4, Passed(0)),
        Slot(1, SlotPhase::kHolding, 12, Failed(1, -126, "\n\nERROR: CRC Check Error.\n")),
        Slot(2, SlotPhase::kUpdating, 3, Running(2, "pages", 48, 97, 2140)),
        Slot(3, SlotPhase::kWaiting, 0, {}),
        Slot(4, SlotPhase::kWaiting, 7, Failed(4, -119, "\n\nERROR: No acknowledge from the DSP.\n")),
        Slot(5, SlotPhase::kWaiting, 2, Passed(5)),
    };
    slots[4].boardOut = true;  // pulled while it was being written
    // This slot's last board passed, but its row must show the problem in place of that result.
    slots[5].problem = "cannot write logs: No space left on device";
    return slots;
}

std::vector<std::string> RowsAt(const RecordingConsole& console, int first, std::size_t count) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back(console.RowAt(first + static_cast<int>(i)));
    return rows;
}

// The station as it starts: every slot looking for a board.
std::vector<SlotState> Starting() {
    std::vector<SlotState> slots;
    for (std::size_t i = 0; i < 6; ++i) slots.push_back({.name = kNames[i], .bridge = kBridges[i]});
    return slots;
}

// What each row of Station() must show at any width.
void ExpectEveryStateShown(const std::vector<std::string>& rows) {
    // Reads rows 0 to 5 unchecked, so the caller must pass at least six. It looks for fragments
    // because names, counts and messages shrink with the width: at 80 columns the failure text of
    // row 1 is gone, but its code and "take it out" remain.
    EXPECT_TRUE(rows[0].ends_with("PASS; take it out")) << rows[0];
    EXPECT_NE(rows[1].find("FAIL -126"), std::string::npos) << rows[1];
    EXPECT_TRUE(rows[1].ends_with("; take it out")) << rows[1];
    EXPECT_NE(rows[2].find("pages"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("/97"), std::string::npos) << rows[2];
    EXPECT_TRUE(rows[3].ends_with("waiting for a board")) << rows[3];
    EXPECT_NE(rows[4].find("FAIL -119"), std::string::npos) << rows[4];
    EXPECT_TRUE(rows[4].ends_with("(out)")) << rows[4];
    EXPECT_NE(rows[5].find("cannot write logs"), std::string::npos) << rows[5];
}

TEST(ViewOfLongNames, EveryRowKeepsItsStateAndResultAtEveryWidth) {
    struct Case {
        bool station;
        int width;
        std::vector<std::string> rows;  // none: lines
    };
    // As the width falls, the tray first gives up the bar and shortens the bridge, then drops the
    // bridge; the station shortens its counts to forms like "4d 3p 1f" and leaves out the time. At
    // 50 columns the tray still fits in rows and the station does not.
    const Case cases[] = {
        {false, 120,
         {"station7-slot-01-left   i2c:usb=1-2.3.4.1,reset=5                 version   [###############] 97/97    5.5 s  PASS",
          "station7-slot-01-right  sim:/var/lib/rig/slot01.bin,present=/...  commit    [###############] 97/97    4.8 s  "
          "FAIL -126",
          "station7-slot-02-left   i2c:usb=1-2.3.4.2,reset=6                 pages     [#######........] 48/97    2.1 s",
          "3 boards: 1 running, 1 passed, 1 failed"}},
        {false, 80,
         {"station7-slot-01-left   i2c:usb=...reset=5  version   97/97    5.5 s  PASS",
          "station7-slot-01-right  sim:/var/lib/ri...  commit    97/97    4.8 s  FAIL -126",
          "station7-slot-02-left   i2c:usb=...reset=6  pages     48/97    2.1 s",
          "3 boards: 1 running, 1 passed, 1 failed"}},
        {false, 50,
         {"sta...1-left  version   97/97    5.5 s  PASS", "sta...-right  commit    97/97    4.8 s  FAIL -126",
          "sta...2-left  pages     48/97    2.1 s", "3 boards: 1 running, 1 passed, 1 failed"}},
        {true, 120,
         {"station7-slot-01-left   4 done, 3 passed, 1 failed    board 4   version     97/97    5.5 s  PASS; take it out",
          "station7-slot-01-right  12 done, 11 passed, 1 failed  board 12  commit      97/97    4.8 s  FAIL -126 C...; "
          "take it out",
          "station7-slot-02-left   2 done, 1 passed, 1 failed    board 3   pages       48/97    2.1 s",
          "station7-slot-02-right  0 done, 0 passed, 0 failed    waiting for a board",
          "station7-slot-03-left   7 done, 6 passed, 1 failed    board 7   commit      97/97    4.8 s  FAIL -119 No "
          "ackno... (out)",
          "station7-slot-03-right  2 done, 1 passed, 1 failed    cannot write logs: No space left on device",
          "6 slots: 27 boards, 22 passed, 5 failed, yield 81.5%"}},
        {true, 80,
         {"s...01-left  4d 3p 1f    board 4   version     97/97  PASS; take it out",
          "s...1-right  12d 11p 1f  board 12  commit      97/97  FAIL -126; take it out",
          "s...02-left  2d 1p 1f    board 3   pages       48/97",
          "s...2-right  0d 0p 0f    waiting for a board",
          "s...03-left  7d 6p 1f    board 7   commit      97/97  FAIL -119 No ack... (out)",
          "s...3-right  2d 1p 1f    cannot write logs: No space left on device",
          "6 slots: 27 boards, 22 passed, 5 failed, yield 81.5%"}},
        // Too narrow for a name, a board's state and a held result: lines.
        {true, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.station ? "station at " : "tray at ") + std::to_string(c.width));
        RecordingConsole console(c.width, kTop);
        bool terminal = false;
        if (c.station) {
            StationView view = StartStationView(Starting());
            // Drops the output of the start, so that the searches in the line case see only what
            // ShowSlots wrote.
            console.Clear();
            ShowSlots(view, Station());
            terminal = view.screen.terminal;
        } else {
            terminal = StartLiveView(Tray()).screen.terminal;
        }
        // Stops the whole test on a mismatch, as the checks below depend on the mode. The line
        // branch looks for station texts, so a tray case with no rows would need checks of its
        // own.
        ASSERT_EQ(terminal, !c.rows.empty());
        if (!terminal) {
            EXPECT_NE(console.Stdout().find("station7-slot-01-right: board 12 FAIL -126 in 4.8 s: CRC Check Error."),
                      std::string::npos);
            EXPECT_NE(console.Stdout().find("station7-slot-03-left: board 7 out\n"), std::string::npos);
            EXPECT_NE(console.Stdout().find("station7-slot-03-right: cannot write logs: No space left on device\n"),
                      std::string::npos);
            continue;
        }
        const std::vector<std::string> rows = RowsAt(console, kTop, c.rows.size());
        EXPECT_EQ(rows, c.rows);
        // Strictly less: the last column has to stay free, since text that fills a terminal's row
        // can wrap onto the next.
        for (const std::string& row : rows) EXPECT_LT(row.size(), static_cast<std::size_t>(c.width)) << row;
        if (c.station) ExpectEveryStateShown(rows);
    }
}

// Made narrower while boards run, the station draws its rows afresh below,
// each still with its state; made too low for them, it goes on in lines.
TEST(ViewOfLongNames, AStationWindowMadeSmallerWhileRunning) {
    RecordingConsole console(120, kTop);
    StationView view = StartStationView(Starting());
    std::vector<SlotState> slots = Station();
    ShowSlots(view, slots);
    // Six slots and the totals make 7 rows, at 5 to 11; the redraw is therefore looked for from
    // row 12.
    const std::vector<std::string> wide = RowsAt(console, kTop, 7);

    console.SetWidth(80);
    console.Clear();
    // A changed page count shows that the narrow rows carry the new state and are not a copy of
    // the old ones.
    slots[2].board.pagesDone = 60;
    ShowSlots(view, slots);
    EXPECT_EQ(RowsAt(console, kTop, 7), wide) << "the rows drawn at 120 columns are left alone";
    const std::vector<std::string> narrow = RowsAt(console, kTop + 7, 7);
    for (const std::string& row : narrow) EXPECT_LT(row.size(), 80u) << row;
    ExpectEveryStateShown(narrow);
    EXPECT_NE(narrow[2].find("60/97"), std::string::npos) << narrow[2];

    // Seven rows would fit exactly, but the cursor needs one below them, so the view has to go
    // over to lines.
    console.SetHeight(7);
    // Without this, output from the drawn rows would still be recorded and break both the exact
    // comparison and the check on event kinds below.
    console.Clear();
    slots[2].board.steps.push_back("commit");
    slots[2].phase = SlotPhase::kHolding;
    slots[2].board.outcome = BoardOutcome::kPassed;
    slots[2].board.totalMs = 6100;
    // The counts are kept by hand here: 2 done and 1 passed become 3 and 2, in step with seq 3 and
    // the holding phase.
    ++slots[2].done;
    ++slots[2].passed;
    ShowSlots(view, slots);
    EXPECT_FALSE(view.screen.terminal);
    // Compares the whole output, so the five unchanged slots must print nothing, and the steps
    // board 3 took before the switch must not be repeated.
    EXPECT_EQ(console.Stdout(), "station7-slot-02-left: board 3: commit\n"
                                "station7-slot-02-left: board 3 PASS in 6.1 s (3 done, 2 passed, 1 failed)\n");
    for (const ConsoleEvent& event : console.Events()) EXPECT_NE(event.kind, ConsoleEvent::kOutputCharacter);
}

TEST(ViewOfLongNames, AWindowLowerThanTheRowsGetsLines) {
    RecordingConsole console(120, kTop);
    console.SetHeight(7);  // six slots and the totals need a row more than that, the cursor's
    EXPECT_FALSE(StartStationView(Starting()).screen.terminal);
    // Looked for before the second start, so that it covers only the view that fell back to lines:
    // no escape character may reach its output.
    EXPECT_EQ(console.Stdout().find('\x1b'), std::string::npos);
    console.SetHeight(8);
    EXPECT_TRUE(StartStationView(Starting()).screen.terminal);
}

// Off a terminal a slot's problem, its end, and a held board taken out each get a line.
TEST(ViewOfLongNames, OffATerminalASlotsProblemAndABoardOutAreSaid) {
    RecordingConsole console(0);
    std::vector<SlotState> slots{Slot(0, SlotPhase::kHolding, 4, Failed(0, -119, "gone"))};
    StationView view = StartStationView(slots);
    console.Clear();
    slots[0].problem = "cannot write logs: No space left on device";
    ShowSlots(view, slots);
    // Nothing changed since the call before, so this one must add no line; the problem is expected
    // once.
    ShowSlots(view, slots);
    // Both changes reach the view in one update, and the expected text fixes their order: the
    // cleared problem first, then the board taken out.
    slots[0].boardOut = true;
    slots[0].problem.clear();
    ShowSlots(view, slots);
    EXPECT_EQ(console.Stdout(), "station7-slot-01-left: cannot write logs: No space left on device\n"
                                "station7-slot-01-left: problem cleared\n"
                                "station7-slot-01-left: board 4 out\n");
}

}  // namespace
}  // namespace tervane::gang
