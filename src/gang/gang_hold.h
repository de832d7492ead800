// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a gang holds while it runs, a tray or a station alike: its boards and
// programs, the image's particulars for every record, its log folder and its
// JSON record, each taken for itself; and how it starts and how it closes.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gang/board_events.h"
#include "gang/board_record.h"
#include "gang/board_run.h"
#include "gang/gang_boards.h"
#include "gang/gang_command_line.h"
#include "gang/record_sender.h"
#include "platform/append_file.h"

namespace tervane::gang {

struct AppendFileCloser {
    platform::AppendFile file = platform::kNoAppendFile;
    AppendFileCloser() = default;
    AppendFileCloser(const AppendFileCloser&) = delete;
    AppendFileCloser& operator=(const AppendFileCloser&) = delete;
    ~AppendFileCloser() {
        if (file != platform::kNoAppendFile) platform::CloseAppendFile(file);
    }
};

// The JSON lines, appended a whole line at a time as each board ends. A line
// that cannot be written now (a full disk) waits, in order, and is written
// as soon as it can be; none is dropped and none is cut.
struct JsonRecord {
    std::string path;
    AppendFileCloser file;
    std::deque<std::string> waiting;     // lines not yet written, oldest first
    std::string problem;                 // why the last write failed; empty while they go through
    std::optional<std::int64_t> retryMs; // not tried again before this (steady clock)
};

struct GangHold {
    std::vector<GangBoard> boards;
    RunCommand update;         // each board's tervane run
    std::string watchProgram;  // a station's tervane-info
    RecordContext context;
    std::unique_ptr<std::FILE, CloseFile> folderLock;  // each released with the process, however it ends
    std::unique_ptr<std::FILE, CloseFile> recordLock;
    JsonRecord json;
    std::unique_ptr<RecordSender> sender;  // with --record: the collector the records go to
};

// Says why the gang cannot start; returns kUnusableExit.
int Refuse(const std::string& message);

// Everything a gang does before its first board, in the order that makes
// nothing before it may start: the boards gathered and checked, the programs
// found, the image read, the record and the log folder each locked for this
// gang, and the room to write in the log folder. Returns -1 when the gang
// goes on, otherwise the exit status, after saying why.
int PrepareGang(const GangOptions& options, GangHold* hold);

// Queues a line and writes what is waiting.
void WriteJsonLine(JsonRecord& record, const std::string& line);
// A board's line: into the JSON record first, then on to the collector.
void RecordBoardLine(GangHold& hold, const std::string& line);
// Writes the lines still waiting, unless the last try failed under a second
// ago. Returns why they cannot be written now; empty when none waits.
std::string FlushJsonLines(JsonRecord& record);

// The gang's last steps: the summary line after every board's, one more try
// at the lines still waiting (said on one line when some could not be
// written, and then the status is at least 1). Returns the exit status.
int CloseGang(GangHold& hold, const std::string& summaryLine, int boardsStatus);

// The path of file in folder dir.
std::string PathIn(const std::string& dir, const std::string& file);

}  // namespace tervane::gang
