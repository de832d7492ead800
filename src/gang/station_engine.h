// SPDX-License-Identifier: Apache-2.0
#pragma once
// The station: each slot on its own waits for a board, updates it, holds the
// result until the board is taken out, and waits for the next. Whether a
// board is in comes from one long-lived watch per slot (tervane-info
// --watch), which lets go of the bridge while the board's update runs.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gang/board_run.h"
#include "gang/station_slot.h"

namespace tervane::gang {

struct StationPlan {
    RunCommand update;          // each board's tervane run
    std::string watchProgram;   // tervane-info, run with --watch
    std::string logDir;         // DIR/NAME-K.log, DIR/NAME-K.events, DIR/NAME.presence
    std::int64_t timeoutMs = 0; // 0: no limit
    std::int32_t count = 0;     // boards per slot; 0: until stopped
};

// Called at every look with the slots as they are now.
using ShowSlotsFn = std::function<void(std::span<const SlotState>)>;
// Called as each board's run has been judged, with its slot.
using BoardEndedFn = std::function<void(const SlotState&)>;
// Called at every look: writes what of the record waits, and says why it
// cannot be written now; empty when it can.
using RecordProblemFn = std::function<std::string()>;

// Runs the slots until each has done its count, or until a stop request:
// the first finishes the boards being updated and starts no other, a
// second or an urgent one ends them now. A slot starts no board while its
// log or the record cannot be written (its problem says why), and starts the
// board that is in once they can. Each slot's boards are numbered on from
// the highest the log folder holds for it. Leaves no watch or run going.
void RunStation(const StationPlan& plan, std::vector<SlotState>* slots, const ShowSlotsFn& show,
                const BoardEndedFn& boardEnded, const RecordProblemFn& recordProblem);

// The highest K of the files NAME-K.log and NAME-K.events in dir; 0 when
// there is none.
std::int32_t HighestSeqIn(const std::string& dir, const std::string& name);

}  // namespace tervane::gang
