// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "console/output.h"
#include "gang/board_events.h"
#include "gang/gang_boards.h"
#include "gang/gang_checks.h"
#include "gang/gang_command_line.h"
#include "gang/gang_engine.h"
#include "gang/gang_report.h"
#include "gang/live_view.h"
#include "gang/station_run.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/uninherited_file.h"

namespace tervane::gang {
namespace {

// Held in the log folder for as long as the gang runs.
constexpr char kLockFile[] = "tervane-gang.lock";

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n", message.c_str());
    return kUnusableExit;
}

// The JSON lines, written and flushed one at a time so that a gang that ends
// however it ends leaves every board that ended on record. The first write
// that fails is said on one line.
struct JsonRecord {
    std::string path;
    std::unique_ptr<std::FILE, CloseFile> file;
    bool failed = false;
};

void WriteJsonLine(JsonRecord& record, const std::string& line) {
    if (!record.file || record.failed) return;
    const std::string text = line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), record.file.get()) == text.size() &&
        std::fflush(record.file.get()) == 0)
        return;
    record.failed = true;
    Err("tervane-gang: cannot write the JSON file %s: %s\n", record.path.c_str(), std::strerror(errno));
}

}  // namespace

int RunTervaneGang(int argc, const char* const* argv) {
    GangOptions options;
    if (const int status = ParseGangCommandLine(argc, argv, &options); status >= 0) return status;
    if (options.station) return RunTervaneStation(options);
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
    if (!options.jsonPath.empty() && std::filesystem::is_directory(options.jsonPath, missing))
        return Refuse("the JSON file " + options.jsonPath + " is a folder");
    std::error_code notMade;
    std::filesystem::create_directories(options.logDir, notMade);
    if (notMade || !std::filesystem::is_directory(options.logDir, notMade))
        return Refuse("cannot make the log folder " + options.logDir);
    std::FILE* lock = nullptr;
    const std::string lockPath = (std::filesystem::path(options.logDir) / kLockFile).string();
    switch (platform::OpenLockedFile(lockPath, &lock, &error)) {
        case platform::FileLock::kTaken: break;
        case platform::FileLock::kHeld:
            return Refuse("the log folder " + options.logDir + " is in use by another tervane-gang");
        case platform::FileLock::kFailed: return Refuse("cannot lock the log folder " + options.logDir + ": " + error);
    }
    // Released with the process, however it ends.
    const std::unique_ptr<std::FILE, CloseFile> heldLock(lock);
    JsonRecord json{options.jsonPath};
    if (!json.path.empty()) {
        json.file.reset(platform::OpenUninheritedFile(json.path, "wb"));
        if (!json.file) return Refuse("cannot write the JSON file " + json.path);
    }

    std::vector<BoardState> boards;
    for (const GangBoard& board : gangBoards) boards.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    LiveView view = StartLiveView(boards);
    RunBoards(
        plan, &boards, [&view](std::span<const BoardState> now) { ShowBoards(view, now); },
        [&json](const BoardState& board) { WriteJsonLine(json, BoardJsonLine(board)); });
    EndLiveView(view, boards);
    PrintSummaryTable(boards);
    WriteJsonLine(json, SummaryJsonLine(boards));
    const int status = GangExitStatus(boards);
    return status == 0 && json.failed ? 1 : status;
}

}  // namespace tervane::gang
