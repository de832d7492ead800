// SPDX-License-Identifier: Apache-2.0
#include "gang/station_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "console/output.h"
#include "info/presence.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

// How often the station looks at its watches and runs.
constexpr std::uint32_t kStationPollMs = 50;
// A watch that could not be started is tried again after this long.
constexpr std::int32_t kWatchRetryMs = 1000;

// The slot's tervane-info --watch, and what of its output has been read.
struct Watch {
    platform::ProcessHandle process = platform::kNoProcess;
    bool running = false;
    bool ending = false;
    std::int32_t failedMs = -1;  // when it last could not be started; -1: it could
    EventsFile output;
};

struct Slot {
    Watch watch;
    BoardRun run;
};

std::string PathIn(const std::string& dir, const std::string& file) {
    return (std::filesystem::path(dir) / file).string();
}

std::int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void StartWatch(const StationPlan& plan, SlotState* slot, Watch* watch) {
    const std::int32_t now = platform::ProcessClockMs();
    if (watch->failedMs >= 0 && now - watch->failedMs < kWatchRetryMs) return;
    const platform::ProcessLaunch launch{plan.watchProgram,
                                         {"--watch"},
                                         {{"TERVANE_BRIDGE", slot->bridge}},
                                         PathIn(plan.logDir, slot->name + ".presence")};
    std::string error;
    watch->output = EventsFile{};
    if (OpenEventsFile(launch.outputPath, &watch->output, &error))
        watch->process = platform::StartProcess(launch, &error);
    else
        watch->process = platform::kNoProcess;
    if (watch->process == platform::kNoProcess) {
        watch->failedMs = now;
        slot->bridgeGone = true;
        slot->goneWhy = error;
        return;
    }
    watch->failedMs = -1;
    watch->running = true;
    watch->ending = false;
}

void EndWatch(Watch* watch) {
    if (!watch->running || watch->ending) return;
    platform::TerminateProcess(watch->process);
    watch->ending = true;
}

// Reads what the watch said since the last look and applies it to the slot;
// true once the watch's process has ended.
bool FollowWatch(Watch* watch, SlotState* slot, bool starting) {
    if (!watch->running) return true;
    platform::ProcessEnd end;
    const bool ended = platform::PollProcess(watch->process, &end);
    if (ended) watch->running = false;
    if (watch->ending) return ended;
    for (std::string line : ReadEventLines(&watch->output, ended)) {
        // The watch writes its lines as text, which ends them in "\r\n" on Windows.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        switch (ParsePresenceLine(line)) {
            case PresenceChange::kBoardIn:
                if (starting && (slot->phase == SlotPhase::kLooking || slot->phase == SlotPhase::kWaiting)) {
                    slot->phase = SlotPhase::kStarting;
                    EndWatch(watch);
                }
                break;
            case PresenceChange::kBoardOut:
                if (slot->phase == SlotPhase::kLooking || slot->phase == SlotPhase::kHolding)
                    slot->phase = SlotPhase::kWaiting;
                break;
            case PresenceChange::kBridgeGone:
                slot->bridgeGone = true;
                slot->goneWhy = line.find(": ") == std::string::npos ? "" : line.substr(line.find(": ") + 2);
                break;
            case PresenceChange::kBridgeBack:
                slot->bridgeGone = false;
                slot->goneWhy.clear();
                break;
            case PresenceChange::kNone: break;
        }
        if (watch->ending) break;  // what it says after the board came in is of no use
    }
    return ended;
}

// False when the run could not be started: the board is judged failed then.
bool StartUpdate(const StationPlan& plan, SlotState* slot, Slot* own) {
    ++slot->seq;
    slot->board = BoardState{.name = slot->name, .bridge = slot->bridge};
    slot->started = IsoUtc(WallClockMs());
    slot->ended.clear();
    const std::string stem = slot->name + "-" + std::to_string(slot->seq);
    own->run = BoardRun{};
    slot->phase = SlotPhase::kUpdating;
    return StartBoardRun(plan.update, PathIn(plan.logDir, stem + ".log"), PathIn(plan.logDir, stem + ".events"),
                         &own->run, &slot->board);
}

void CountBoard(SlotState* slot) {
    slot->ended = IsoUtc(WallClockMs());
    ++slot->done;
    if (slot->board.outcome == BoardOutcome::kPassed)
        ++slot->passed;
    else
        ++slot->failed;
}

}  // namespace

void RunStation(const StationPlan& plan, std::vector<SlotState>* slots, const ShowSlotsFn& show,
                const BoardEndedFn& boardEnded) {
    std::vector<Slot> own(slots->size());
    for (std::size_t i = 0; i < slots->size(); ++i) StartWatch(plan, &(*slots)[i], &own[i].watch);
    bool finishing = false, endingNow = false;
    const auto stepped = [&] { show(*slots); };
    // The board's run has been judged: it is counted and recorded, and the
    // slot holds its result until the board is out, or stops.
    const auto boardDone = [&](SlotState& slot, Slot& mine) {
        CountBoard(&slot);
        boardEnded(slot);
        if (finishing || (plan.count > 0 && slot.done >= plan.count)) {
            slot.phase = SlotPhase::kDone;
        } else {
            slot.phase = SlotPhase::kHolding;
            StartWatch(plan, &slot, &mine.watch);
        }
    };
    for (;;) {
        const platform::StopRequest request = platform::StopRequested();
        if (request == platform::StopRequest::kFinish && !finishing)
            Err("tervane-gang: stopping once the boards being updated have finished; Ctrl-C again ends them now\n");
        finishing = finishing || request != platform::StopRequest::kNone;
        const bool endNow = !endingNow && request == platform::StopRequest::kNow;
        endingNow = endingNow || endNow;
        for (std::size_t i = 0; i < slots->size(); ++i) {
            SlotState& slot = (*slots)[i];
            Slot& mine = own[i];
            if (slot.phase == SlotPhase::kUpdating) {
                // A run that gave its result is only closing: it is left to end and count.
                if (endNow && !mine.run.end.seen) EndBoardRun(&mine.run, RunStop::kInterrupted, "interrupted");
                if (FollowBoardRun(&mine.run, plan.timeoutMs, &slot.board, stepped)) boardDone(slot, mine);
                continue;
            }
            if (slot.phase == SlotPhase::kDone) {
                FollowWatch(&mine.watch, &slot, false);
                continue;
            }
            const bool watchEnded = FollowWatch(&mine.watch, &slot, !finishing);
            if (slot.phase == SlotPhase::kStarting) {
                if (!watchEnded) continue;
                if (finishing)
                    slot.phase = SlotPhase::kDone;
                else if (!StartUpdate(plan, &slot, &mine))
                    boardDone(slot, mine);
                continue;
            }
            if (finishing) {
                EndWatch(&mine.watch);
                slot.phase = SlotPhase::kDone;
            } else if (watchEnded) {
                // A watch that ended of itself is started again.
                StartWatch(plan, &slot, &mine.watch);
            }
        }
        show(*slots);
        const bool anyGoing =
            std::any_of(own.begin(), own.end(), [](const Slot& s) { return s.watch.running || s.run.running; });
        const bool allDone = std::all_of(slots->begin(), slots->end(),
                                         [](const SlotState& s) { return s.phase == SlotPhase::kDone; });
        if (allDone && !anyGoing) return;
        platform::Sleep(kStationPollMs);
    }
}

}  // namespace tervane::gang
