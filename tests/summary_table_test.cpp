// SPDX-License-Identifier: Apache-2.0
// The table that closes a gang's run.

#include <gtest/gtest.h>

#include <vector>

#include "gang/live_view.h"
#include "support/recording_console.h"

namespace tervane::gang {
namespace {

// Compares the whole table printed at the end of a run with a literal text, so column widths,
// alignment and the closing counts are checked at once. Ended gives a board its name, bridge,
// outcome and elapsed time; the test then fills in more fields on some boards and leaves the rest
// at their defaults, which print as dashes.
BoardState Ended(std::string name, std::string bridge, BoardOutcome outcome, std::int64_t ms) {
    BoardState board;
    board.name = std::move(name);
    board.bridge = std::move(bridge);
    board.outcome = outcome;
    board.elapsedMs = ms;
    return board;
}

TEST(SummaryTable, AlignsEveryBoardsResultAndCountsThem) {
    // The last board has control characters in its name and bridge; they must come out as \x1B and
    // \x0A, with the columns aligned on the escaped text.
    std::vector<BoardState> boards{
        Ended("1", "sim:/tmp/flash1.bin", BoardOutcome::kPassed, 4600),
        Ended("2", "sim:b", BoardOutcome::kFailed, 3300),
        Ended("tray-left", "i2c:/dev/i2c-1", BoardOutcome::kTimedOut, 60000),
        Ended("4", "sim:d", BoardOutcome::kInterrupted, 2100),
        Ended("5\x1b", "sim:e\n", BoardOutcome::kFailed, 20),
    };
    // A set totalMs wins over the elapsed 4600 ms; boards without one, such as tray-left, show
    // their elapsed time.
    boards[0].totalMs = 5994;  // rounded, not cut: 6.0 s
    boards[0].firmwareVersion = "1.4.0.7";
    boards[0].partition = 1;
    boards[1].code = -126;
    boards[1].message = "\n\nERROR: CRC Check Error.\n";
    // Partition 0 is a real value and prints as 0, not as a dash.
    boards[1].partition = 0;
    boards[1].totalMs = 3250;  // half a tenth rounds up
    boards[4].code = 1;
    boards[4].message = "Cannot open I2C interface";

    testing::RecordingConsole console(0);
    // The timed out and interrupted boards count as failed, which makes 4 of the 5.
    PrintSummaryTable(boards);
    EXPECT_EQ(console.Stdout(),
              "\n"
              "board      bridge               result                            firmware  partition    time\n"
              "1          sim:/tmp/flash1.bin  PASS                              1.4.0.7   1           6.0 s\n"
              "2          sim:b                FAIL -126 CRC Check Error.        -         0           3.3 s\n"
              "tray-left  i2c:/dev/i2c-1       FAIL timed out                    -         -          60.0 s\n"
              "4          sim:d                FAIL interrupted                  -         -           2.1 s\n"
              "5\\x1B      sim:e\\x0A            FAIL 1 Cannot open I2C interface  -         -           0.0 s\n"
              "\n"
              "5 boards: 1 passed, 4 failed\n");
}

}  // namespace
}  // namespace tervane::gang
