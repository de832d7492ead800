// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs one tervane per board at once and follows each to its end: through its
// events while it runs, and by its process when it ends. A board that fails
// or hangs never holds up the others.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gang/board_state.h"

namespace tervane::gang {

struct GangPlan {
    std::string program;                 // tervane
    std::vector<std::string> arguments;  // the same for every board
    std::string logDir;                  // DIR/NAME.log and DIR/NAME.events
    std::int64_t timeoutMs = 0;          // 0: no limit
};

// Called at every poll with the boards as they are now.
using ShowBoardsFn = std::function<void(std::span<const BoardState>)>;
// Called once for each board, as soon as it has been judged; never for a
// board whose log could not be opened, which was not touched.
using BoardEndedFn = std::function<void(const BoardState&)>;

// How often the gang looks at its children.
constexpr std::uint32_t kPollMs = 50;

// Starts every board (name and bridge set) and returns once each has ended:
// passed, failed, timed out, or interrupted. The first Ctrl-C lets the runs
// finish (it says so on one line); a second one, or a request to end, ends
// every run that has not given its result. Fills the rest of each board's state.
void RunBoards(const GangPlan& plan, std::vector<BoardState>* boards, const ShowBoardsFn& show,
               const BoardEndedFn& ended);

}  // namespace tervane::gang
