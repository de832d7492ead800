// SPDX-License-Identifier: Apache-2.0
#pragma once
// One board's run of tervane, from its start to its end: started with its
// bridge, its log and its events file; followed through its events and its
// process; judged when its process has ended; and ended on demand, politely
// first and outright after a short grace. A run that gave its result and
// does not exit is ended after a grace too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gang/board_events.h"
#include "gang/board_state.h"
#include "platform/process.h"

namespace tervane::gang {

// How long a run asked to end has before it is killed.
constexpr std::int64_t kStopGraceMs = 2000;
// How long a run that gave its result has to exit before it is ended.
constexpr std::int64_t kCloseGraceMs = 5000;

enum class RunStop { kNone, kTimedOut, kInterrupted };

struct BoardRun {
    platform::ProcessHandle process = platform::kNoProcess;
    bool running = false;      // started and not yet judged
    std::int64_t startMs = 0;  // on the steady clock, as every time here
    EventsFile events;
    RunEnd end;
    std::optional<std::int64_t> resultMs;  // when its end line was read
    RunStop stop = RunStop::kNone;
    std::string stopMessage;  // the board's message when it was ended for it
    std::optional<std::int64_t> stopMs;  // when it was asked to end
    bool killed = false;
};

// What each board's run is started with: the same for every board.
struct RunCommand {
    std::string program;                 // tervane
    std::vector<std::string> arguments;
};

enum class RunStart {
    kStarted,
    kNotStarted,     // the program could not be started: the board is judged failed
    kLogUnwritable,  // its log or events could not be opened: the board was not touched, nor judged
};

// Starts the board's run: its bridge in TERVANE_BRIDGE, its events to
// eventsPath (emptied first, and held open by this process), its output
// appended to logPath (set as the board's log); a new id and its start time.
// Running then. When tervane cannot be started the board is judged failed
// as a run that ends before the update begins; when its log or events
// cannot be opened, *why says so and the board is left as it was.
RunStart StartBoardRun(const RunCommand& command, const std::string& logPath, const std::string& eventsPath,
                       BoardRun* run, BoardState* board, std::string* why);

// Looks at a running run once: applies its new events (calling stepped at
// each change of step, so that no step goes unseen between two looks), ends
// it past timeoutMs (0: no limit) without a result or past the close grace
// after its result, kills it past the stop grace, and, once its process has
// ended, judges the board. True when it was judged now.
bool FollowBoardRun(BoardRun* run, std::int64_t timeoutMs, BoardState* board, const std::function<void()>& stepped);

// Asks a running run to end, marked as why with the board's message;
// FollowBoardRun kills it if it has not ended after the stop grace. A run
// already asked keeps its first reason.
void EndBoardRun(BoardRun* run, RunStop why, const std::string& message);

}  // namespace tervane::gang
