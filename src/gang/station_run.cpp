// SPDX-License-Identifier: Apache-2.0
#include "gang/station_run.h"

#include "gang/gang_boards.h"
#include "gang/gang_checks.h"
#include "gang/gang_hold.h"
#include "gang/record_link.h"
#include "gang/station_engine.h"
#include "gang/station_report.h"
#include "gang/station_view.h"
#include "platform/process.h"

namespace tervane::gang {

int RunTervaneStation(const GangOptions& options) {
    std::vector<GangBoard> gangBoards;
    std::string error;
    if (!GatherBoards(options, &gangBoards, &error)) return Refuse(error);
    if (!CheckBeforeStart(options, gangBoards)) return kUnusableExit;
    StationPlan plan;
    plan.update = {ProgramBesideGang("tervane", &error), TervaneArguments(options)};
    plan.watchProgram = ProgramBesideGang("tervane-info", &error);
    if (!error.empty()) return Refuse(error);
    plan.logDir = options.logDir;
    plan.timeoutMs = options.timeoutMs;
    plan.count = options.count;
    GangHold hold;
    if (!TakeLogFolderAndRecord(options, &hold)) return kUnusableExit;
    std::unique_ptr<RecordSender> sender;
    if (!StartRecordSending(options, &sender)) return kUnusableExit;

    std::vector<SlotState> slots;
    for (const GangBoard& board : gangBoards) slots.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    StationView view = StartStationView(slots);
    RunStation(
        plan, &slots,
        [&](std::span<const SlotState> now) {
            ShowSlots(view, now);
            SendStationState(sender.get(), now);
        },
        [&](const SlotState& slot) {
            const std::string line = StationBoardJsonLine(slot);
            WriteJsonLine(hold.json, line);
            SendRecordLine(sender.get(), line);
        });
    ShowSlots(view, slots);
    SendStationState(sender.get(), slots);
    PrintStationSummary(slots);
    WriteJsonLine(hold.json, StationSummaryJsonLine(slots));
    FinishRecordSending(sender.get());
    const int status = StationExitStatus(slots);
    return status == 0 && hold.json.failed ? 1 : status;
}

}  // namespace tervane::gang
