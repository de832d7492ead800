// SPDX-License-Identifier: Apache-2.0
#include "gang/station_engine.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "console/output.h"
#include "gang/gang_hold.h"
#include "gang/slot_watch.h"
#include "info/presence.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

// How often the station looks at its watches and runs.
constexpr std::uint32_t kStationPollMs = 50;
// A slot that cannot start its board looks again after this long.
constexpr std::int64_t kProblemRetryMs = 1000;
// How often a waiting slot makes sure its watch's presence file can still grow.
constexpr std::int64_t kPresenceCheckMs = 5000;
// What a board's log and events need, at the least, before its run starts;
// and what a watch's presence file does.
constexpr std::size_t kRoomForABoard = 256 * 1024;
constexpr std::size_t kRoomForAWatch = 4096;

// What the station keeps of a slot beside what it shows.
struct Slot {
    SlotWatch watch;
    BoardRun run;
    bool boardIn = false;                 // as the watch last said
    bool startProblem = false;            // the problem is one that keeps the board in from starting
    std::optional<std::int64_t> checkMs;  // a problem is not looked at again before this
};

// Why nothing can be written in the log folder now (made again when it went
// away); empty when bytes fit.
std::string LogFolderProblem(const std::string& dir, std::size_t bytes, const std::string& what) {
    std::error_code failed;
    if (!std::filesystem::is_directory(dir, failed)) {
        std::filesystem::create_directories(dir, failed);
        if (failed) return "cannot make the log folder " + dir + ": " + failed.message();
    }
    std::string why;
    return platform::RoomToWrite(dir, bytes, &why) ? std::string() : "cannot write " + what + ": " + why;
}

void Apply(SlotState* slot, SlotEvent event) { slot->phase = NextPhase(slot->phase, event); }

// Applies what the watch said; stops at a board in that the slot can take,
// since the watch is ended then and what it says after is of no use.
void ApplyWatchLines(const std::vector<std::string>& lines, SlotState* slot, Slot* own) {
    for (const std::string& line : lines) {
        switch (ParsePresenceLine(line)) {
            case PresenceChange::kBoardIn: own->boardIn = true; break;
            case PresenceChange::kBoardOut:
                own->boardIn = false;
                if (slot->phase == SlotPhase::kHolding) slot->boardOut = true;
                Apply(slot, SlotEvent::kBoardOut);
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
    }
}

// Starts the slot's watch when it is not running and its pause is over.
void KeepWatching(const StationPlan& plan, SlotState* slot, Slot* own) {
    if (own->watch.running) return;
    const std::int64_t now = platform::SteadyMs();
    if (own->watch.retryMs && now < *own->watch.retryMs) return;
    const std::string presence = slot->name + ".presence";
    std::string why = LogFolderProblem(plan.logDir, kRoomForAWatch, presence);
    if (!why.empty()) {
        slot->problem = why;
        own->watch.retryMs = now + kWatchRetryMs;
        return;
    }
    switch (StartSlotWatch(plan.watchProgram, slot->bridge, PathIn(plan.logDir, presence), &own->watch, &why)) {
        case WatchStart::kStarted:
            // A watch runs on the bridge again: what it finds is the news now.
            slot->bridgeGone = false;
            slot->goneWhy.clear();
            if (slot->problem.rfind("cannot write " + presence, 0) == 0) slot->problem.clear();
            own->boardIn = false;
            own->checkMs = now + kPresenceCheckMs;
            break;
        case WatchStart::kNotYet: break;
        case WatchStart::kNoPresenceFile: slot->problem = "cannot write " + presence + ": " + why; break;
        case WatchStart::kNotStarted:
            slot->bridgeGone = true;
            slot->goneWhy = why;
            break;
    }
}

void CountBoard(SlotState* slot) {
    ++slot->done;
    if (slot->board.outcome == BoardOutcome::kPassed)
        ++slot->passed;
    else
        ++slot->failed;
}

}  // namespace

std::int32_t HighestSeqIn(const std::string& dir, const std::string& name) {
    std::int32_t highest = 0;
    std::error_code failed;
    const std::string prefix = name + "-";
    for (std::filesystem::directory_iterator file(dir, failed), end; !failed && file != end; file.increment(failed)) {
        const std::filesystem::path path = file->path();
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        if ((extension != ".log" && extension != ".events") || stem.rfind(prefix, 0) != 0) continue;
        const std::string k = stem.substr(prefix.size());
        if (k.empty() || k.size() > 9 || k.find_first_not_of("0123456789") != std::string::npos) continue;
        highest = std::max(highest, static_cast<std::int32_t>(std::stoi(k)));
    }
    return highest;
}

void RunStation(const StationPlan& plan, std::vector<SlotState>* slots, const ShowSlotsFn& show,
                const BoardEndedFn& boardEnded, const RecordProblemFn& recordProblem) {
    std::vector<Slot> own(slots->size());
    for (SlotState& slot : *slots) slot.seq = std::max(slot.seq, HighestSeqIn(plan.logDir, slot.name));
    bool finishing = false, endingNow = false;
    const auto stepped = [&] { show(*slots); };
    // The board's run has been judged: it is counted and recorded, and the
    // slot holds its result until the board is out, or stops.
    const auto boardDone = [&](SlotState& slot, Slot& mine) {
        CountBoard(&slot);
        boardEnded(slot);
        const bool last = finishing || (plan.count > 0 && slot.done >= plan.count);
        Apply(&slot, last ? SlotEvent::kLastBoard : SlotEvent::kRunEnded);
        mine.watch.retryMs.reset();  // its watch starts at once, to see the board go out
    };
    // The board that is in starts, unless its log cannot be opened: then the
    // slot waits until it can, the board untouched.
    const auto startBoard = [&](SlotState& slot, Slot& mine) {
        BoardState next{.name = slot.name, .bridge = slot.bridge, .seq = slot.seq + 1};
        const std::string stem = slot.name + "-" + std::to_string(next.seq);
        BoardRun run;
        std::string why;
        const RunStart started = StartBoardRun(plan.update, PathIn(plan.logDir, stem + ".log"),
                                               PathIn(plan.logDir, stem + ".events"), &run, &next, &why);
        if (started == RunStart::kLogUnwritable) {
            slot.problem = "cannot write logs: " + why;
            mine.startProblem = true;
            mine.checkMs = platform::SteadyMs() + kProblemRetryMs;
            return;
        }
        slot.problem.clear();
        mine.startProblem = false;
        slot.seq = next.seq;
        slot.board = std::move(next);
        slot.boardOut = false;
        mine.run = std::move(run);
        Apply(&slot, SlotEvent::kBridgeFree);
        if (started == RunStart::kNotStarted) boardDone(slot, mine);
    };
    for (;;) {
        const platform::StopRequest request = platform::StopRequested();
        if (request == platform::StopRequest::kFinish && !finishing)
            Err("tervane-gang: stopping once the boards being updated have finished; Ctrl-C again ends them now\n");
        finishing = finishing || request != platform::StopRequest::kNone;
        const bool endNow = !endingNow && request == platform::StopRequest::kNow;
        endingNow = endingNow || endNow;
        const std::string recordWhy = recordProblem();
        for (std::size_t i = 0; i < slots->size(); ++i) {
            SlotState& slot = (*slots)[i];
            Slot& mine = own[i];
            const std::int64_t now = platform::SteadyMs();
            if (slot.phase == SlotPhase::kUpdating) {
                // A run that gave its result is only closing: it is left to end and count.
                if (endNow && !mine.run.end.seen) EndBoardRun(&mine.run, RunStop::kInterrupted, "interrupted");
                if (FollowBoardRun(&mine.run, plan.timeoutMs, &slot.board, stepped)) boardDone(slot, mine);
                continue;
            }
            std::vector<std::string> lines;
            const bool watchEnded = FollowSlotWatch(&mine.watch, &lines);
            if (slot.phase != SlotPhase::kDone) ApplyWatchLines(lines, &slot, &mine);
            if (finishing) {
                EndSlotWatch(&mine.watch);
                Apply(&slot, SlotEvent::kStop);
                continue;
            }
            if (slot.phase == SlotPhase::kDone) continue;
            if (slot.phase == SlotPhase::kStarting) {
                if (watchEnded && (!mine.checkMs || now >= *mine.checkMs)) startBoard(slot, mine);
                continue;
            }
            const bool mayStart = slot.phase == SlotPhase::kLooking || slot.phase == SlotPhase::kWaiting;
            if (mayStart && mine.boardIn && (slot.problem.empty() || !mine.checkMs || now >= *mine.checkMs)) {
                slot.problem = !recordWhy.empty() ? recordWhy : LogFolderProblem(plan.logDir, kRoomForABoard, "logs");
                mine.startProblem = !slot.problem.empty();
                if (slot.problem.empty()) {
                    Apply(&slot, SlotEvent::kBoardIn);
                    EndSlotWatch(&mine.watch);
                    mine.checkMs.reset();
                    continue;
                }
                mine.checkMs = now + kProblemRetryMs;
            } else if (mine.watch.running && mine.checkMs && now >= *mine.checkMs) {
                // A watch whose presence file cannot grow is blind: it is ended,
                // and started again once there is room.
                const std::string why = LogFolderProblem(plan.logDir, kRoomForAWatch, slot.name + ".presence");
                mine.checkMs = now + (why.empty() ? kPresenceCheckMs : kProblemRetryMs);
                if (!why.empty()) {
                    slot.problem = why;
                    mine.startProblem = false;
                    EndSlotWatch(&mine.watch);
                    mine.watch.retryMs = now + kWatchRetryMs;
                }
            } else if (!mine.boardIn && mine.startProblem) {
                slot.problem.clear();  // the board it kept from starting has gone
                mine.startProblem = false;
            }
            KeepWatching(plan, &slot, &mine);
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
