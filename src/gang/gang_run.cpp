// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_run.h"

#include <filesystem>
#include <fstream>

#include "console/output.h"
#include "gang/gang_boards.h"
#include "gang/gang_checks.h"
#include "gang/gang_command_line.h"
#include "gang/gang_engine.h"
#include "gang/gang_report.h"
#include "gang/live_view.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n", message.c_str());
    return kUnusableExit;
}

}  // namespace

int RunTervaneGang(int argc, const char* const* argv) {
    GangOptions options;
    if (const int status = ParseGangCommandLine(argc, argv, &options); status >= 0) return status;
    std::vector<GangBoard> gangBoards;
    std::string error;
    if (!GatherBoards(options, &gangBoards, &error)) return Refuse(error);
    if (!CheckBeforeStart(options, gangBoards)) return kUnusableExit;

    GangPlan plan{platform::ProgramBesideSelf("tervane"), TervaneArguments(options), options.logDir,
                  options.timeoutMs};
    std::error_code missing;
    if (plan.program.empty() || !std::filesystem::is_regular_file(plan.program, missing))
        return Refuse("cannot find tervane beside tervane-gang" +
                      (plan.program.empty() ? std::string() : " (" + plan.program + ")"));
    std::error_code notMade;
    std::filesystem::create_directories(options.logDir, notMade);
    if (notMade || !std::filesystem::is_directory(options.logDir, notMade))
        return Refuse("cannot make the log folder " + options.logDir);
    std::ofstream json;
    if (!options.jsonPath.empty()) {
        json.open(options.jsonPath, std::ios::binary | std::ios::trunc);
        if (!json.is_open()) return Refuse("cannot write the JSON file " + options.jsonPath);
    }

    std::vector<BoardState> boards;
    for (const GangBoard& board : gangBoards) boards.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchInterrupt();
    LiveView view = StartLiveView(boards);
    RunBoards(plan, &boards, [&view](std::span<const BoardState> now) { ShowBoards(view, now); });
    EndLiveView(view, boards);
    PrintSummaryTable(boards);
    if (json.is_open()) {
        for (const BoardState& board : boards) json << BoardJsonLine(board) << '\n';
        json << SummaryJsonLine(boards) << '\n';
        json.flush();
        if (!json) Err("tervane-gang: cannot write the JSON file %s\n", options.jsonPath.c_str());
    }
    return GangExitStatus(boards);
}

}  // namespace tervane::gang
