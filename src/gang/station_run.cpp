// SPDX-License-Identifier: Apache-2.0
#include "gang/station_run.h"

#include "gang/gang_report.h"
#include "gang/record_link.h"
#include "gang/station_engine.h"
#include "gang/station_report.h"
#include "gang/station_view.h"
#include "platform/process.h"

namespace tervane::gang {

// Copies the plan out of options and hold, then stays inside RunStation until the station has
// ended; the callbacks borrow view, slots and hold, which outlive that call.
int RunTervaneStation(const GangOptions& options, GangHold& hold) {
    StationPlan plan;
    plan.update = hold.update;
    plan.watchProgram = hold.watchProgram;
    plan.logDir = options.logDir;
    plan.timeoutMs = options.timeoutMs;
    plan.count = options.count;

    std::vector<SlotState> slots;
    // The order set here has to stay: the engine and the view both pair a slot with their own
    // record of it by index.
    for (const GangBoard& board : hold.boards) slots.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    StationView view = StartStationView(slots);
    RunStation(
        plan, &slots,
        [&](std::span<const SlotState> now) {
            ShowSlots(view, now);
            SendStationState(hold.sender.get(), now);
        },
        [&hold](const SlotState& slot) { RecordBoardLine(hold, BoardJsonLine(slot.board, hold.context)); },
        [&hold] { return FlushJsonLines(hold.json); });
    ShowSlots(view, slots);
    SendStationState(hold.sender.get(), slots);
    PrintStationSummary(slots);
    // The slots' status is only handed in: what CloseGang returns is the exit status.
    return CloseGang(hold, StationSummaryJsonLine(slots), StationExitStatus(slots));
}

}  // namespace tervane::gang
