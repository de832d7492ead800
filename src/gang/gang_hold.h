// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a gang holds while it runs, a tray or a station alike: its log folder,
// taken for itself, and its JSON record, written a line at a time.

#include <cstdio>
#include <memory>
#include <string>

#include "gang/board_events.h"
#include "gang/gang_command_line.h"

namespace tervane::gang {

// The JSON lines, written and flushed one at a time so that a gang that ends
// however it ends leaves every board that ended on record. The first write
// that fails is said on one line.
struct JsonRecord {
    std::string path;
    std::unique_ptr<std::FILE, CloseFile> file;
    bool failed = false;
};

struct GangHold {
    std::unique_ptr<std::FILE, CloseFile> lock;  // released with the process, however it ends
    JsonRecord json;
};

// Says why the gang cannot start; returns kUnusableExit.
int Refuse(const std::string& message);

// The path of a program beside tervane-gang; when it is not there, also the
// refusal that says so, unless there is one already.
std::string ProgramBesideGang(const std::string& name, std::string* refusal);

// Makes the log folder, takes it for this gang and opens the JSON file, kept
// from every run. False, after saying why, when any of it cannot be done.
bool TakeLogFolderAndRecord(const GangOptions& options, GangHold* hold);

void WriteJsonLine(JsonRecord& record, const std::string& line);

}  // namespace tervane::gang
