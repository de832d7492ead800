// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_engine.h"

#include <algorithm>

#include "console/output.h"
#include "gang/board_run.h"
#include "gang/gang_hold.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tervane::gang {

// Starts one tervane run per board, then polls them all from a single loop until none is running.
// The runs and boards vectors are parallel: index i is the same board in both. Each pass follows
// the running boards, acts on a newly seen stop request, shows the boards and only then tests for
// the end, so the final states are shown before it returns.
void RunBoards(const GangPlan& plan, std::vector<BoardState>* boards, const ShowBoardsFn& show,
               const BoardEndedFn& ended) {
    const RunCommand command{plan.program, plan.arguments};
    std::vector<BoardRun> runs(boards->size());
    for (std::size_t i = 0; i < boards->size(); ++i) {
        BoardState& board = (*boards)[i];
        std::string why;
        switch (StartBoardRun(command, PathIn(plan.logDir, board.name + ".log"),
                              PathIn(plan.logDir, board.name + ".events"), &runs[i], &board, &why)) {
            case RunStart::kStarted: break;
            // Reported here because the loop below calls ended only for runs marked running.
            case RunStart::kNotStarted: ended(board); break;
            case RunStart::kLogUnwritable:
                // Not touched, so not on record: it counts as not passed all the same.
                board.outcome = BoardOutcome::kFailed;
                board.code = 1;
                board.message = "not updated: " + why;
                break;
        }
    }
    platform::StopRequest seen = platform::StopRequest::kNone;
    for (;;) {
        for (std::size_t i = 0; i < boards->size(); ++i) {
            BoardState& board = (*boards)[i];
            if (runs[i].running && FollowBoardRun(&runs[i], plan.timeoutMs, &board, [&] { show(*boards); }))
                ended(board);
        }
        const platform::StopRequest request = platform::StopRequested();
        // Acting only on a change keeps a standing request from printing its message at every
        // poll. If kNow is the first request seen, the message is skipped and the runs are ended
        // at once.
        if (request != seen) {
            if (request == platform::StopRequest::kFinish)
                Err("tervane-gang: stopping once the runs in progress have finished; Ctrl-C again ends them now\n");
            // A run that gave its result is only closing: it is left to end and count.
            if (request == platform::StopRequest::kNow)
                for (BoardRun& run : runs)
                    if (!run.end.seen) EndBoardRun(&run, RunStop::kInterrupted, "interrupted");
            seen = request;
        }
        show(*boards);
        // Also true when there are no boards or none could be started, so the first pass returns
        // without sleeping.
        if (std::none_of(runs.begin(), runs.end(), [](const BoardRun& run) { return run.running; })) return;
        platform::Sleep(kPollMs);
    }
}

}  // namespace tervane::gang
