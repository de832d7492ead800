// SPDX-License-Identifier: Apache-2.0
#include "gang/station_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "console/output.h"
#include "gang/board_events.h"
#include "gang/gang_boards.h"
#include "gang/station_engine.h"
#include "gang/station_report.h"
#include "gang/station_view.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/uninherited_file.h"

namespace tervane::gang {
namespace {

// Held in the log folder for as long as the station runs, as a gang holds it.
constexpr char kLockFile[] = "tervane-gang.lock";

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n", message.c_str());
    return kUnusableExit;
}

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
    StationPlan plan;
    plan.update = {Beside("tervane", &error), TervaneArguments(options)};
    plan.watchProgram = Beside("tervane-info", &error);
    if (!error.empty()) return Refuse(error);
    plan.logDir = options.logDir;
    plan.timeoutMs = options.timeoutMs;
    plan.count = options.count;
    std::error_code notMade;
    if (!options.jsonPath.empty() && std::filesystem::is_directory(options.jsonPath, notMade))
        return Refuse("the JSON file " + options.jsonPath + " is a folder");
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
    const std::unique_ptr<std::FILE, CloseFile> heldLock(lock);
    // Kept from the slots' runs and watches, which inherit nothing of the station's.
    std::unique_ptr<std::FILE, CloseFile> json;
    if (!options.jsonPath.empty()) {
        json.reset(platform::OpenUninheritedFile(options.jsonPath, "wb"));
        if (!json) return Refuse("cannot write the JSON file " + options.jsonPath);
    }

    std::vector<SlotState> slots;
    for (const GangBoard& board : gangBoards) slots.push_back({.name = board.name, .bridge = board.bridge});
    platform::WatchStopRequests();
    StationView view = StartStationView(slots);
    bool recordLost = false;
    // Each board's line goes out as it ends, so that a station stopped in any
    // way keeps the record of every board it finished.
    const auto record = [&](const std::string& line) {
        if (!json || recordLost) return;
        const std::string text = line + "\n";
        if (std::fwrite(text.data(), 1, text.size(), json.get()) == text.size() && std::fflush(json.get()) == 0)
            return;
        recordLost = true;
        Err("tervane-gang: cannot write the JSON file %s: %s\n", options.jsonPath.c_str(), std::strerror(errno));
    };
    RunStation(
        plan, &slots, [&view](std::span<const SlotState> now) { ShowSlots(view, now); },
        [&record](const SlotState& slot) { record(StationBoardJsonLine(slot)); });
    ShowSlots(view, slots);
    PrintStationSummary(slots);
    record(StationSummaryJsonLine(slots));
    return recordLost ? 1 : StationExitStatus(slots);
}

}  // namespace tervane::gang
