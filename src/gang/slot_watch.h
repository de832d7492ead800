// SPDX-License-Identifier: Apache-2.0
#pragma once
// A slot's watch from its start to its end: tervane-info --watch on the
// slot's bridge, its lines written to the slot's presence file and read back
// as they come; ended when the slot's board is to be updated (it lets go of
// the bridge then) or the station stops; started again, after a pause, when
// it ended by itself or could not be started.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gang/board_events.h"
#include "platform/process.h"

namespace tervane::gang {

// How long a watch that ended by itself, or could not be started, waits
// before it is started again.
constexpr std::int64_t kWatchRetryMs = 1000;

struct SlotWatch {
    platform::ProcessHandle process = platform::kNoProcess;
    bool running = false;
    bool ending = false;                  // asked to end by the station
    std::optional<std::int64_t> retryMs;  // not started again before this (steady clock)
    EventsFile output;                    // its presence file, read as it grows
};

enum class WatchStart {
    kStarted,
    kNotYet,          // still in its pause after the last one ended or failed
    kNoPresenceFile,  // its presence file cannot be written: why says so
    kNotStarted,      // the program could not be started: why says so
};

// Starts the watch on bridge, writing to presencePath (emptied first),
// unless it runs or its pause has not passed.
WatchStart StartSlotWatch(const std::string& program, const std::string& bridge, const std::string& presencePath,
                          SlotWatch* watch, std::string* why);

// Asks the watch to end: what it says from now on is of no use.
void EndSlotWatch(SlotWatch* watch);

// The lines the watch wrote since the last look (line ends taken off); none
// once it has been asked to end. True when its process has ended, now or
// before; a watch that ended by itself waits out its pause before it starts
// again.
bool FollowSlotWatch(SlotWatch* watch, std::vector<std::string>* lines);

}  // namespace tervane::gang
