// SPDX-License-Identifier: Apache-2.0
#include "gang/station_run.h"

#include <filesystem>

#include "gang/gang_boards.h"
#include "gang/gang_checks.h"
#include "gang/gang_hold.h"
#include "gang/station_engine.h"
#include "gang/station_report.h"
#include "gang/station_view.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

// The path of a program beside tervane-gang; empty, with the refusal, when it is not there.
std::string Beside(const std::string& name, std::string* refusal) {
    const std::string path = platform::ProgramBesideSelf(name);
    std::error_code missing;
    if (path.empty() || !std::filesystem::is_regular_file(path, missing))
        *refusal = "cannot find " + name + " beside tervane-gang" + (path.empty() ? std::string() : " (" + path + ")");
    return path;
}

}  // namespace

int RunTervaneStation(const GangOptions& options) {
    std::vector<GangBoard> gangBoards;
    std::string error;
    if (!GatherBoards(options, &gangBoards, &error)) return Refuse(error);
    if (!CheckBeforeStart(options, gangBoards)) return kUnusableExit;
    StationPlan plan;
    plan.update = {Beside("tervane", &error), TervaneArguments(options)};
    plan.watchProgram = Beside("tervane-info", &error);
    if (!error.empty()) return Refuse(error);
    plan.logDir = options.logDir;
    plan.timeoutMs = options.timeoutMs;
    plan.count = options.count;
    GangHold hold;
    if (!TakeLogFolderAndRecord(options, &hold)) return kUnusableExit;

    std::vector<SlotState> slots;
    for (const GangBoard& board : gangBoards) slots.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    StationView view = StartStationView(slots);
    RunStation(
        plan, &slots, [&view](std::span<const SlotState> now) { ShowSlots(view, now); },
        [&hold](const SlotState& slot) { WriteJsonLine(hold.json, StationBoardJsonLine(slot)); });
    ShowSlots(view, slots);
    PrintStationSummary(slots);
    WriteJsonLine(hold.json, StationSummaryJsonLine(slots));
    const int status = StationExitStatus(slots);
    return status == 0 && hold.json.failed ? 1 : status;
}

}  // namespace tervane::gang
