// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_run.h"

#include "console/output.h"
#include "gang/gang_boards.h"
#include "gang/gang_checks.h"
#include "gang/gang_command_line.h"
#include "gang/gang_engine.h"
#include "gang/gang_hold.h"
#include "gang/gang_report.h"
#include "gang/live_view.h"
#include "gang/record_link.h"
#include "gang/station_run.h"
#include "platform/process.h"

namespace tervane::gang {

int RunTervaneGang(int argc, const char* const* argv) {
    GangOptions options;
    if (const int status = ParseGangCommandLine(argc, argv, &options); status >= 0) return status;
    if (options.station) return RunTervaneStation(options);
    std::vector<GangBoard> gangBoards;
    std::string error;
    if (!GatherBoards(options, &gangBoards, &error)) return Refuse(error);
    if (!CheckBeforeStart(options, gangBoards)) return kUnusableExit;

    GangPlan plan{ProgramBesideGang("tervane", &error), TervaneArguments(options), options.logDir, options.timeoutMs};
    if (!error.empty()) return Refuse(error);
    GangHold hold;
    if (!TakeLogFolderAndRecord(options, &hold)) return kUnusableExit;
    JsonRecord& json = hold.json;
    std::unique_ptr<RecordSender> sender;
    if (!StartRecordSending(options, &sender)) return kUnusableExit;

    std::vector<BoardState> boards;
    for (const GangBoard& board : gangBoards) boards.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    LiveView view = StartLiveView(boards);
    RunBoards(
        plan, &boards, [&view](std::span<const BoardState> now) { ShowBoards(view, now); },
        [&](const BoardState& board) {
            const std::string line = BoardJsonLine(board);
            WriteJsonLine(json, line);
            SendRecordLine(sender.get(), line);
        });
    EndLiveView(view, boards);
    PrintSummaryTable(boards);
    WriteJsonLine(json, SummaryJsonLine(boards));
    FinishRecordSending(sender.get());
    const int status = GangExitStatus(boards);
    return status == 0 && json.failed ? 1 : status;
}

}  // namespace tervane::gang
