// SPDX-License-Identifier: Apache-2.0
// What a gang hands the collector besides its records: the token read from
// its file, and a station's slots as the line's page shows them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "gang/record_link.h"
#include "gang/station_state.h"

namespace tervane::gang {
namespace {

// Runs tables of cases over the functions that prepare what a gang sends. TokenFromFileText drops
// the file's line end and accepts one ASCII word; a refused text leaves the token empty.
// SlotStateWord and SlotStepText reduce a SlotState to a state and a step, and StationStateBody
// writes the same words into the JSON body with the slot's counts.
TEST(RecordToken, IsTheFilesOneWord) {
    struct Case {
        const char* name;
        std::string text;
        bool taken;
        std::string token;
    };
    const Case cases[] = {
        {"with its line end", "abc.DEF-123_~+/=\n", true, "abc.DEF-123_~+/="},
        {"with a Windows line end", "tok\r\n", true, "tok"},
        {"empty", "", false, ""},
        {"only a line end", "\n", false, ""},
        {"two words", "tok en\n", false, ""},
        {"a second line that would add a header", "tok\nX-Other: 1\n", false, ""},
        {"not ASCII", "t\xc3\xb6k", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token;
        EXPECT_EQ(TokenFromFileText(c.text, &token), c.taken);
        EXPECT_EQ(token, c.token);
    }
}

TEST(StationState, SaysEachSlotAsItsRowDoes) {
    struct Case {
        const char* name;
        SlotState slot;
        const char* state;
        const char* step;
    };
    const auto slot = [](SlotPhase phase, BoardOutcome outcome, bool gone, std::string step, int pages) {
        SlotState s{.name = "s1", .bridge = "i2c:usb=1-2.1", .phase = phase, .bridgeGone = gone};
        s.seq = 3;
        s.board.outcome = outcome;
        s.board.step = std::move(step);
        s.board.pagesDone = pages;
        // A total of 0 stands for a step without pages, whose text then has no "48/97" part.
        s.board.pagesTotal = pages > 0 ? 97 : 0;
        return s;
    };
    // The phase decides first: a waiting slot says "waiting" even though its last board passed,
    // and the outcome shows once the slot is holding or done. A lost bridge turns waiting into
    // "gone" but does not hide the result of a finished slot. A timeout counts as a failure. An
    // escape byte in a step is written out as the four characters \x1B.
    const Case cases[] = {
        {"looking", slot(SlotPhase::kLooking, BoardOutcome::kWaiting, false, "", 0), "waiting", ""},
        {"waiting", slot(SlotPhase::kWaiting, BoardOutcome::kPassed, false, "", 0), "waiting", ""},
        {"board in", slot(SlotPhase::kStarting, BoardOutcome::kPassed, false, "", 0), "updating", "starting"},
        {"writing pages", slot(SlotPhase::kUpdating, BoardOutcome::kRunning, false, "pages", 48), "updating",
         "pages 48/97"},
        {"a step of outside text", slot(SlotPhase::kUpdating, BoardOutcome::kRunning, false, "re\x1b[2Jset", 0),
         "updating", "re\\x1B[2Jset"},
        {"holding a pass", slot(SlotPhase::kHolding, BoardOutcome::kPassed, false, "reboot", 0), "pass", ""},
        {"holding a timeout", slot(SlotPhase::kHolding, BoardOutcome::kTimedOut, false, "", 0), "fail", ""},
        {"bridge gone", slot(SlotPhase::kWaiting, BoardOutcome::kPassed, true, "", 0), "gone", ""},
        {"done after a failure", slot(SlotPhase::kDone, BoardOutcome::kFailed, true, "", 0), "fail", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlotStateWord(c.slot), c.state);
        EXPECT_EQ(SlotStepText(c.slot), c.step);
    }

    // Index 3 is the "writing pages" row; a row added above it would change what is tested here.
    SlotState counted = cases[3].slot;
    counted.done = 10;
    counted.passed = 8;
    counted.failed = 2;
    const std::vector<SlotState> slots{counted};
    // Compared as text, so key order matters. The slot's name goes out as "board" and its done
    // count as "boards".
    EXPECT_EQ(StationStateBody(slots),
              R"({"slots":[{"board":"s1","bridge":"i2c:usb=1-2.1","state":"updating","step":"pages 48/97",)"
              R"("boards":10,"passed":8,"failed":2}]})");
}

}  // namespace
}  // namespace tervane::gang
