// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_hold.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "console/output.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/uninherited_file.h"

namespace tervane::gang {
namespace {

// Held in the log folder for as long as the gang runs.
constexpr char kLockFile[] = "tervane-gang.lock";

}  // namespace

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n", message.c_str());
    return kUnusableExit;
}

std::string ProgramBesideGang(const std::string& name, std::string* refusal) {
    const std::string path = platform::ProgramBesideSelf(name);
    std::error_code missing;
    if ((path.empty() || !std::filesystem::is_regular_file(path, missing)) && refusal->empty())
        *refusal = "cannot find " + name + " beside tervane-gang" + (path.empty() ? std::string() : " (" + path + ")");
    return path;
}

bool TakeLogFolderAndRecord(const GangOptions& options, GangHold* hold) {
    std::error_code notMade;
    if (!options.jsonPath.empty() && std::filesystem::is_directory(options.jsonPath, notMade)) {
        Refuse("the JSON file " + options.jsonPath + " is a folder");
        return false;
    }
    std::filesystem::create_directories(options.logDir, notMade);
    if (notMade || !std::filesystem::is_directory(options.logDir, notMade)) {
        Refuse("cannot make the log folder " + options.logDir);
        return false;
    }
    std::FILE* lock = nullptr;
    std::string error;
    const std::string lockPath = (std::filesystem::path(options.logDir) / kLockFile).string();
    switch (platform::OpenLockedFile(lockPath, &lock, &error)) {
        case platform::FileLock::kTaken: break;
        case platform::FileLock::kHeld:
            Refuse("the log folder " + options.logDir + " is in use by another tervane-gang");
            return false;
        case platform::FileLock::kFailed:
            Refuse("cannot lock the log folder " + options.logDir + ": " + error);
            return false;
    }
    hold->lock.reset(lock);
    hold->json.path = options.jsonPath;
    if (!hold->json.path.empty()) {
        hold->json.file.reset(platform::OpenUninheritedFile(hold->json.path, "wb"));
        if (!hold->json.file) {
            Refuse("cannot write the JSON file " + hold->json.path);
            return false;
        }
    }
    return true;
}

void WriteJsonLine(JsonRecord& record, const std::string& line) {
    if (!record.file || record.failed) return;
    const std::string text = line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), record.file.get()) == text.size() &&
        std::fflush(record.file.get()) == 0)
        return;
    record.failed = true;
    Err("tervane-gang: cannot write the JSON file %s: %s\n", record.path.c_str(), std::strerror(errno));
}

}  // namespace tervane::gang
