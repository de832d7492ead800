// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_hold.h"

#include <filesystem>

#include "console/output.h"
#include "gang/gang_checks.h"
#include "gang/record_link.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

// Held in the log folder for as long as the gang runs.
constexpr char kLockFile[] = "tervane-gang.lock";
// A failed write is tried again after this long.
constexpr std::int64_t kRetryWriteMs = 1000;
// What a board's log and events need, at the least, before its run starts.
constexpr std::size_t kRoomForABoard = 256 * 1024;

// The path of a program beside tervane-gang; when it is not there, also the
// refusal that says so, unless there is one already.
std::string ProgramBesideGang(const std::string& name, std::string* refusal) {
    const std::string path = platform::ProgramBesideSelf(name);
    std::error_code missing;
    if ((path.empty() || !std::filesystem::is_regular_file(path, missing)) && refusal->empty())
        *refusal = "cannot find " + name + " beside tervane-gang" + (path.empty() ? std::string() : " (" + path + ")");
    return path;
}

// Takes lockPath for this gang; false, after saying why, when it cannot.
bool TakeLock(const std::string& lockPath, const std::string& what, std::unique_ptr<std::FILE, CloseFile>* held) {
    std::FILE* lock = nullptr;
    std::string error;
    switch (platform::OpenLockedFile(lockPath, &lock, &error)) {
        case platform::FileLock::kTaken: held->reset(lock); return true;
        case platform::FileLock::kHeld: Refuse(what + " is in use by another tervane-gang"); return false;
        case platform::FileLock::kFailed: Refuse("cannot lock " + what + ": " + error); return false;
    }
    return false;
}

// The record, then the log folder: each locked before anything is made, so
// that a second gang on either is refused before it changes a thing.
bool TakeRecordAndLogFolder(const GangOptions& options, GangHold* hold) {
    std::error_code failed;
    const std::string& json = options.jsonPath;
    const std::string folder = "the log folder " + options.logDir;
    // A record inside the log folder (--record's DIR/records.jsonl) needs the folder first.
    const bool recordInFolder = !json.empty() && std::filesystem::path(json).parent_path().lexically_normal() ==
                                                      std::filesystem::path(options.logDir).lexically_normal();
    if (recordInFolder && !std::filesystem::is_directory(options.logDir, failed)) {
        std::filesystem::create_directories(options.logDir, failed);
        if (failed) return Refuse("cannot make " + folder + ": " + failed.message()), false;
    }
    if (!json.empty()) {
        if (std::filesystem::is_directory(json, failed)) return Refuse("the JSON file " + json + " is a folder"), false;
        // Appended to and cut back whole lines at a time, beside its lock: a device or a pipe is neither.
        if (std::filesystem::exists(json, failed) && !std::filesystem::is_regular_file(json, failed))
            return Refuse("the JSON file " + json + " is not a regular file"), false;
        if (!TakeLock(json + ".lock", "the JSON file " + json, &hold->recordLock)) return false;
    }
    const bool folderThere = std::filesystem::is_directory(options.logDir, failed);
    if (folderThere && !TakeLock(PathIn(options.logDir, kLockFile), folder, &hold->folderLock)) return false;
    if (!json.empty()) {
        std::string why;
        hold->json.path = json;
        hold->json.file.file = platform::OpenAppendFile(json.c_str(), &why);
        if (hold->json.file.file == platform::kNoAppendFile)
            return Refuse("cannot write the JSON file " + json + ": " + why), false;
    }
    if (!folderThere) {
        std::filesystem::create_directories(options.logDir, failed);
        if (failed) return Refuse("cannot make " + folder + ": " + failed.message()), false;
        if (!TakeLock(PathIn(options.logDir, kLockFile), folder, &hold->folderLock)) return false;
    }
    std::string why;
    if (!platform::RoomToWrite(options.logDir, kRoomForABoard, &why))
        return Refuse("cannot write logs in " + options.logDir + ": " + why), false;
    return true;
}

}  // namespace

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n", message.c_str());
    return kUnusableExit;
}

std::string PathIn(const std::string& dir, const std::string& file) {
    return (std::filesystem::path(dir) / file).string();
}

int PrepareGang(const GangOptions& options, GangHold* hold) {
    std::string error;
    if (!GatherBoards(options, &hold->boards, &error)) return Refuse(error);
    if (!CheckBeforeStart(options, hold->boards)) return kUnusableExit;
    hold->update = {ProgramBesideGang("tervane", &error), TervaneArguments(options)};
    if (options.station) hold->watchProgram = ProgramBesideGang("tervane-info", &error);
    if (!error.empty()) return Refuse(error);
    if (!MakeRecordContext(options.imagePath, options.stationName, &hold->context, &error)) return Refuse(error);
    if (NewRunId().empty()) return Refuse("cannot read the system's random source for the records' ids");
    if (!TakeRecordAndLogFolder(options, hold)) return kUnusableExit;
    if (!StartRecordSending(options, hold->context.station, &hold->sender)) return kUnusableExit;
    return -1;
}

void WriteJsonLine(JsonRecord& record, const std::string& line) {
    if (record.file.file == platform::kNoAppendFile) return;
    record.waiting.push_back(line + "\n");
    record.retryMs.reset();  // in order: it goes after the ones before, now if they can
    FlushJsonLines(record);
}

std::string FlushJsonLines(JsonRecord& record) {
    if (record.waiting.empty()) return {};
    const std::int64_t now = platform::SteadyMs();
    if (record.retryMs && now < *record.retryMs) return record.problem;
    while (!record.waiting.empty()) {
        const std::string& line = record.waiting.front();
        std::string why;
        if (!platform::AppendWholeToFile(record.file.file, line.data(), line.size(), &why)) {
            if (record.problem.empty())
                Err("tervane-gang: cannot write the JSON file %s: %s; its lines wait until they can be\n",
                    record.path.c_str(), why.c_str());
            record.problem = "cannot write the JSON file: " + why;
            record.retryMs = now + kRetryWriteMs;
            return record.problem;
        }
        record.waiting.pop_front();
    }
    record.problem.clear();
    record.retryMs.reset();
    return {};
}

void RecordBoardLine(GangHold& hold, const std::string& line) {
    WriteJsonLine(hold.json, line);
    SendRecordLine(hold.sender.get(), line);
}

int CloseGang(GangHold& hold, const std::string& summaryLine, int boardsStatus) {
    WriteJsonLine(hold.json, summaryLine);
    FinishRecordSending(hold.sender.get());
    if (hold.json.waiting.empty()) return boardsStatus;
    Err("tervane-gang: %s line(s) could not be written to the JSON file %s\n",
        std::to_string(hold.json.waiting.size()).c_str(), hold.json.path.c_str());
    return boardsStatus == 0 ? 1 : boardsStatus;
}

}  // namespace tervane::gang
