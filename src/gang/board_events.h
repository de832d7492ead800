// SPDX-License-Identifier: Apache-2.0
#pragma once
// Following one board's run through the events its tervane appends to a file:
// the step it is in, its pages, and the result its end line gives.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gang/board_state.h"

namespace tervane::gang {

// What the run's end line said; seen stays false until one came.
struct RunEnd {
    bool seen = false;
    bool pass = false;
    std::int32_t code = 0;
    std::string message;
    std::int32_t partition = -1;
    std::string firmwareVersion;
    std::int64_t totalMs = -1;  // -1 when the line gave none
};

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Held open from before the run starts to its end and read on from where the
// last read stopped: whatever happens to the path meanwhile, it is this
// run's file that is read.
struct EventsFile {
    std::string path;
    std::unique_ptr<std::FILE, CloseFile> stream;
    std::uint64_t offset = 0;  // what has been read so far
    std::string partial;       // a line not yet ended
};

// Applies one line to the board: a step, pages, or the end. A line that is not
// JSON, an event the gang does not know, a key it does not know or a value of
// the wrong kind is passed over.
void ApplyEventLine(const std::string& line, BoardState* board, RunEnd* end);

// Empties the file at path (creating it) and opens it for reading, kept to
// this process; false, with why in error, when it cannot.
bool OpenEventsFile(const std::string& path, EventsFile* file, std::string* error);

// The whole lines appended since the last read. With finished (the run has
// ended) a last line without its new line counts too.
std::vector<std::string> ReadEventLines(EventsFile* file, bool finished);

}  // namespace tervane::gang
