// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the gang knows of one board's run, filled from its events and from the
// end of its process, and read by the live view and the summary.

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::gang {

enum class BoardOutcome { kWaiting, kRunning, kPassed, kFailed, kTimedOut, kInterrupted };

struct BoardState {
    std::string name;    // "1", "2", ... by position on the command line, or the rig file's name
    std::string bridge;  // its TERVANE_BRIDGE value
    std::string step;    // the step the run is in, as its events name it; empty before the first
    // Every step the run has begun, in order (step is the last): the view off a
    // terminal writes a line for each, however many began between two showings.
    std::vector<std::string> steps;
    std::int32_t pagesDone = 0;
    std::int32_t pagesTotal = 0;  // 0 until the run reports its pages
    std::int64_t elapsedMs = 0;   // since the gang started this board's run
    BoardOutcome outcome = BoardOutcome::kWaiting;
    std::int32_t code = 0;        // once ended: the result code, 0 on success
    std::string message;          // once ended: the message of that code
    std::string firmwareVersion;  // "a.b.c.d" read after the reboot; empty when none was read
    std::int32_t partition = -1;  // the partition written; -1 when not known
    std::int64_t totalMs = 0;     // once ended: the run's total time
    std::string logPath;          // the board's transcript
    std::string id;               // this run's own id (a UUID), set as it starts
    std::int32_t seq = 1;         // the board's number in its slot; a tray's boards are each the first
    std::string started;          // when its run started and ended, UTC ISO 8601; empty before
    std::string ended;
};

}  // namespace tervane::gang
