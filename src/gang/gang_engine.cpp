// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_engine.h"

#include <algorithm>
#include <filesystem>

#include "gang/board_events.h"
#include "gang/board_text.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tervane::gang {
namespace {

enum class Stop { kNone, kTimedOut, kInterrupted };

struct Child {
    platform::ProcessHandle process = platform::kNoProcess;
    std::int32_t startMs = 0;
    EventsFile events;
    RunEnd end;
    Stop stop = Stop::kNone;
    bool running = false;
};

std::string PathIn(const std::string& dir, const std::string& file) {
    return (std::filesystem::path(dir) / file).string();
}

// Lines a run wrote before this gang started would read as this run's.
std::uint64_t ClearEvents(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    const std::uintmax_t left = std::filesystem::file_size(path, error);
    return error ? 0 : left;
}

// The code a process's own end gives: its exit status, or 128 and the signal
// that ended it, as a shell says.
std::int32_t ProcessCode(const platform::ProcessEnd& processEnd) {
    return processEnd.signalled ? 128 + processEnd.status : processEnd.status;
}

std::string ProcessEndText(const platform::ProcessEnd& processEnd) {
    return processEnd.signalled ? "ended by signal " + std::to_string(processEnd.status)
                                : "ended with exit status " + std::to_string(processEnd.status);
}

// A board passes only when its run says so and its process agrees: a run that
// reported success and then ended otherwise did not finish as it said.
void Judge(const GangPlan& plan, const Child& child, const platform::ProcessEnd& processEnd, BoardState* board) {
    const RunEnd& end = child.end;
    board->totalMs = end.seen && end.totalMs >= 0 ? end.totalMs : board->elapsedMs;
    if (child.stop == Stop::kTimedOut) {
        board->outcome = BoardOutcome::kTimedOut;
        board->message = "timed out after " + Seconds(plan.timeoutMs);
        return;
    }
    if (child.stop == Stop::kInterrupted) {
        board->outcome = BoardOutcome::kInterrupted;
        board->message = "interrupted";
        return;
    }
    const bool exitedClean = !processEnd.signalled && processEnd.status == 0;
    if (end.seen) {
        board->code = end.code;
        board->message = end.message;
        board->partition = end.partition;
        board->firmwareVersion = end.firmwareVersion;
        const bool reportedPass = end.pass && end.code == 0;
        board->outcome = reportedPass && exitedClean ? BoardOutcome::kPassed : BoardOutcome::kFailed;
        if (reportedPass && !exitedClean) {
            board->code = ProcessCode(processEnd);
            board->message = "reported success, then " + ProcessEndText(processEnd);
        }
        return;
    }
    // No end line: the process's end is all there is to judge by.
    board->code = ProcessCode(processEnd);
    board->message = ProcessEndText(processEnd) + " without a result in its events";
    board->outcome = exitedClean ? BoardOutcome::kPassed : BoardOutcome::kFailed;
}

void Start(const GangPlan& plan, Child* child, BoardState* board) {
    board->logPath = PathIn(plan.logDir, board->name + ".log");
    child->events.path = PathIn(plan.logDir, board->name + ".events");
    child->events.offset = ClearEvents(child->events.path);
    const platform::ProcessLaunch launch{
        plan.program,
        plan.arguments,
        {{"TERVANE_BRIDGE", board->bridge}, {"TERVANE_EVENTS", child->events.path}},
        board->logPath,
    };
    std::string error;
    child->startMs = platform::ProcessClockMs();
    child->process = platform::StartProcess(launch, &error);
    if (child->process == platform::kNoProcess) {
        // Like a tervane run that ends before the update begins.
        board->outcome = BoardOutcome::kFailed;
        board->code = 1;
        board->message = error;
        return;
    }
    child->running = true;
    board->outcome = BoardOutcome::kRunning;
}

// Applies what the run wrote since the last look, showing the boards at each
// change of step, so that no step goes unseen between two polls.
void ApplyNewEvents(Child* child, bool finished, std::vector<BoardState>* boards, BoardState* board,
                    const ShowBoardsFn& show) {
    for (const std::string& line : ReadEventLines(&child->events, finished)) {
        const std::string step = board->step;
        ApplyEventLine(line, board, &child->end);
        if (board->step != step) show(*boards);
    }
}

// Reads what the child wrote, and judges it once its process has ended.
void Follow(const GangPlan& plan, Child* child, std::vector<BoardState>* boards, BoardState* board,
            const ShowBoardsFn& show) {
    platform::ProcessEnd processEnd;
    const bool ended = platform::PollProcess(child->process, &processEnd);
    board->elapsedMs = platform::ProcessClockMs() - child->startMs;
    ApplyNewEvents(child, ended, boards, board, show);
    if (ended) {
        child->running = false;
        Judge(plan, *child, processEnd, board);
    } else if (child->stop == Stop::kNone && !child->end.seen && plan.timeoutMs > 0 &&
               board->elapsedMs >= plan.timeoutMs) {
        child->stop = Stop::kTimedOut;
        platform::TerminateProcess(child->process);
    }
}

}  // namespace

void RunBoards(const GangPlan& plan, std::vector<BoardState>* boards, const ShowBoardsFn& show) {
    std::vector<Child> children(boards->size());
    for (std::size_t i = 0; i < boards->size(); ++i) Start(plan, &children[i], &(*boards)[i]);
    bool interruptSeen = false;
    for (;;) {
        for (std::size_t i = 0; i < boards->size(); ++i)
            if (children[i].running) Follow(plan, &children[i], boards, &(*boards)[i], show);
        if (!interruptSeen && platform::InterruptRequested()) {
            interruptSeen = true;
            for (std::size_t i = 0; i < boards->size(); ++i) {
                Child& child = children[i];
                if (!child.running || child.stop != Stop::kNone) continue;
                // A run that gave its result is only closing: let it end and count.
                ApplyNewEvents(&child, false, boards, &(*boards)[i], show);
                if (child.end.seen) continue;
                child.stop = Stop::kInterrupted;
                platform::TerminateProcess(child.process);
            }
        }
        show(*boards);
        if (std::none_of(children.begin(), children.end(), [](const Child& child) { return child.running; })) return;
        platform::Sleep(kPollMs);
    }
}

}  // namespace tervane::gang
