// SPDX-License-Identifier: Apache-2.0
#include "support/gang_rig_posix.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/tool_process.h"

namespace tervane::testing {

// Prepares a folder with a firmware image and a bootloader for the gang tests, starts the real
// gang binary and reads back what it leaves behind. ReadFile carries the rest: JsonLines parses
// its text, Reached searches an events file through it, and ProcessesWithEventsIn applies it to
// /proc. A file that cannot be opened reads as empty, so a board without an events file simply has
// not reached anything yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<nlohmann::json> JsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(ReadFile(path));
    // parse throws on a blank or half-written line, so the file must hold complete lines when it
    // is read.
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

int ProcessesWithEventsIn(const std::string& folder) {
    int found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const std::string process = std::string("/proc/") + entry->d_name;
        // A zombie has ended: only its parent's wait is left.
        const std::string status = ReadFile(process + "/status");
        if (status.find("State:\tZ") != std::string::npos) continue;
        // The folder is matched as the start of the value, so events files at any depth below it
        // count. Entries of /proc that are not processes have no environ and read as empty.
        if (ReadFile(process + "/environ").find("TERVANE_EVENTS=" + folder) != std::string::npos) ++found;
    }
    if (proc) closedir(proc);
    return found;
}

void GangRig::SetUp() {
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                      dir_.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir_.Path(), nullptr).status, 0);
}

std::string GangRig::Bridge(const std::string& flash, const std::string& extra) const {
    // extra must bring its own leading comma: ",latency=5" gives "...,latency=0,latency=5".
    return "sim:" + dir_.File(flash + ".bin") + ",bus=0,latency=0" + extra;
}

std::vector<std::string> GangRig::Gang(std::vector<std::string> more) const {
    std::vector<std::string> words{"-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin")};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

platform::ProcessHandle GangRig::StartGang(const std::vector<std::string>& words, const std::string& output) const {
    std::string error;
    const platform::ProcessHandle gang =
        platform::StartProcess({TERVANE_GANG_BINARY, words, {}, dir_.File(output)}, &error);
    // An ASSERT cannot be used in a function that returns a value, so after a failed start the
    // caller still receives kNoProcess.
    EXPECT_NE(gang, platform::kNoProcess) << error;
    return gang;
}

bool GangRig::Reached(const std::string& logs, const std::string& board, const std::string& text) const {
    return ReadFile(logs + "/" + board + ".events").find(text) != std::string::npos;
}

}  // namespace tervane::testing
