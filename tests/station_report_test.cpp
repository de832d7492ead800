// SPDX-License-Identifier: Apache-2.0
// What a station leaves behind and shows: the summary with each slot's totals, the yield, and its lines off a
// terminal at each event of a slot.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "gang/station_report.h"
#include "gang/station_view.h"
#include "support/recording_console.h"

namespace tervane::gang {
namespace {

using Json = nlohmann::ordered_json;

// Checks a station's closing summary and its off-terminal lines against slots filled in by hand.
// Slot derives done from the passed and failed counts, so the three always agree at the start. The
// summary test feeds the same slots to the JSON line, the totals line and the exit status. The
// view test changes slots between ShowSlots calls on one view and compares the whole console text
// at the end, so the order of lines and the absence of repeats are checked together.
SlotState Slot(const std::string& name, std::int32_t passed, std::int32_t failed) {
    SlotState slot{.name = name, .bridge = "sim:" + name + ".bin"};
    slot.done = passed + failed;
    slot.passed = passed;
    slot.failed = failed;
    return slot;
}

TEST(StationReport, TheSummaryCountsEverySlotsBoardsAndTheYield) {
    const std::vector<SlotState> slots = {Slot("a", 39, 1), Slot("b", 0, 0), Slot("c", 38, 2)};
    const Json summary = Json::parse(StationSummaryJsonLine(slots));
    EXPECT_EQ(summary["boards"], 80);
    EXPECT_EQ(summary["passed"], 77);
    EXPECT_EQ(summary["failed"], 3);
    EXPECT_EQ(summary["slots"][1], (Json{{"board", "b"}, {"bridge", "sim:b.bin"}, {"boards", 0}, {"passed", 0},
                                         {"failed", 0}}));
    EXPECT_EQ(StationExitStatus(slots), 1);
    // 77 of 80 is exactly 96.25%, so the expected 96.3% needs a half to round up; rounding half to
    // even would give 96.2%.
    EXPECT_EQ(StationTotalsLine(slots), "3 slots: 80 boards, 77 passed, 3 failed, yield 96.3%");
    const std::vector<SlotState> none = {Slot("a", 0, 0)};
    // With no boards there is nothing to divide by, so the yield is a dash, and a run without
    // failures still exits 0.
    EXPECT_EQ(StationTotalsLine(none), "1 slot: 0 boards, 0 passed, 0 failed, yield -");
    EXPECT_EQ(StationExitStatus(none), 0);
}

TEST(StationView, OffATerminalSaysEachEventOfASlotOnce) {
    testing::RecordingConsole console(0);
    std::vector<SlotState> slots = {Slot("a", 0, 0), Slot("b", 0, 0)};
    StationView view = StartStationView(slots);
    ShowSlots(view, slots);
    slots[0].phase = SlotPhase::kWaiting;
    ShowSlots(view, slots);  // already said at the start
    slots[0].phase = SlotPhase::kUpdating;
    slots[0].seq = 1;
    slots[0].board = {.name = "a", .outcome = BoardOutcome::kRunning};
    slots[0].board.steps = {"reset", "download"};
    slots[1].bridgeGone = true;
    slots[1].goneWhy = "unix: cannot connect";
    ShowSlots(view, slots);
    // Only the new step may appear: reset and download were said by the previous call. It must
    // also come before the result set in the same call.
    slots[0].board.steps.push_back("pages");
    slots[0].board.outcome = BoardOutcome::kFailed;
    slots[0].board.code = -126;
    // The result line drops the line breaks and the "ERROR:" prefix, which would otherwise split
    // it.
    slots[0].board.message = "\n\nERROR: Verify failed.\n";
    slots[0].board.totalMs = 4800;
    slots[0].phase = SlotPhase::kHolding;
    slots[0].done = slots[0].failed = 1;
    slots[1].bridgeGone = false;
    ShowSlots(view, slots);
    // Waiting is said again here because the phase changed in between, unlike the repeat above.
    slots[0].phase = SlotPhase::kWaiting;
    ShowSlots(view, slots);
    EXPECT_EQ(console.Stdout(),
              "a: waiting for a board\n"
              "b: waiting for a board\n"
              "a: board 1 in, updating\n"
              "a: board 1: reset\n"
              "a: board 1: download\n"
              "b: bridge gone: unix: cannot connect\n"
              "a: board 1: pages\n"
              "a: board 1 FAIL -126 in 4.8 s: Verify failed. (1 done, 0 passed, 1 failed)\n"
              "b: bridge back\n"
              "a: waiting for a board\n");
}

}  // namespace
}  // namespace tervane::gang
