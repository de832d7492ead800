// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_run.h"

#include "gang/gang_engine.h"
#include "gang/gang_hold.h"
#include "gang/gang_report.h"
#include "gang/live_view.h"
#include "gang/record_link.h"
#include "gang/station_run.h"
#include "platform/process.h"

namespace tervane::gang {

// Parses the command line and prepares the hold; either step ends the program early with a status
// of 0 or more, while -1 means go on. A station then takes its own path, and a tray runs each
// board once, recording a line as each is judged, before the closing table and summary line. The
// hold lives until the return, so its locks also cover the closing steps.
int RunTervaneGang(int argc, const char* const* argv) {
    GangOptions options;
    if (const int status = ParseGangCommandLine(argc, argv, &options); status >= 0) return status;
    GangHold hold;
    if (const int status = PrepareGang(options, &hold); status >= 0) return status;
    if (options.station) return RunTervaneStation(options, hold);

    const GangPlan plan{hold.update.program, hold.update.arguments, options.logDir, options.timeoutMs};
    std::vector<BoardState> boards;
    for (const GangBoard& board : hold.boards) boards.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    LiveView view = StartLiveView(boards);
    RunBoards(
        plan, &boards, [&view](std::span<const BoardState> now) { ShowBoards(view, now); },
        [&hold](const BoardState& board) { RecordBoardLine(hold, BoardJsonLine(board, hold.context)); });
    EndLiveView(view, boards);
    PrintSummaryTable(boards);
    return CloseGang(hold, SummaryJsonLine(boards), GangExitStatus(boards));
}

}  // namespace tervane::gang
