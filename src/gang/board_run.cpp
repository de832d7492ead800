// SPDX-License-Identifier: Apache-2.0
#include "gang/board_run.h"

#include "gang/board_record.h"
#include "gang/board_text.h"
#include "platform/append_file.h"
#include "platform/clock.h"

namespace tervane::gang {
namespace {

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
void Judge(const BoardRun& run, const platform::ProcessEnd& processEnd, BoardState* board) {
    const RunEnd& end = run.end;
    board->totalMs = end.seen && end.totalMs >= 0 ? end.totalMs : board->elapsedMs;
    if (run.stop != RunStop::kNone) {
        board->outcome = run.stop == RunStop::kTimedOut ? BoardOutcome::kTimedOut : BoardOutcome::kInterrupted;
        board->message = run.stopMessage;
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

void ApplyNewEvents(BoardRun* run, bool finished, BoardState* board, const std::function<void()>& stepped) {
    for (const std::string& line : ReadEventLines(&run->events, finished)) {
        const std::string step = board->step;
        ApplyEventLine(line, board, &run->end);
        if (board->step != step) stepped();
    }
    if (run->end.seen && !run->resultMs) run->resultMs = platform::SteadyMs();
}

}  // namespace

RunStart StartBoardRun(const RunCommand& command, const std::string& logPath, const std::string& eventsPath,
                       BoardRun* run, BoardState* board, std::string* why) {
    // Opened here first, so that a log that cannot be written is told apart
    // from a tervane that cannot start: only the second touched the board.
    const platform::AppendFile log = platform::OpenAppendFile(logPath.c_str(), why);
    if (log == platform::kNoAppendFile) {
        *why = "cannot open " + logPath + ": " + *why;
        return RunStart::kLogUnwritable;
    }
    platform::CloseAppendFile(log);
    if (!OpenEventsFile(eventsPath, &run->events, why)) return RunStart::kLogUnwritable;
    board->logPath = logPath;
    board->id = NewRunId();
    board->started = IsoUtc(platform::WallClockMs());
    board->ended.clear();
    const platform::ProcessLaunch launch{
        command.program,
        command.arguments,
        {{"TERVANE_BRIDGE", board->bridge}, {"TERVANE_EVENTS", eventsPath}},
        logPath,
    };
    run->startMs = platform::SteadyMs();
    std::string error;
    run->process = platform::StartProcess(launch, &error);
    if (run->process == platform::kNoProcess) {
        // Like a tervane run that ends before the update begins.
        run->events.stream.reset();
        board->outcome = BoardOutcome::kFailed;
        board->code = 1;
        board->message = error;
        board->ended = IsoUtc(platform::WallClockMs());
        return RunStart::kNotStarted;
    }
    run->running = true;
    board->outcome = BoardOutcome::kRunning;
    return RunStart::kStarted;
}

bool FollowBoardRun(BoardRun* run, std::int64_t timeoutMs, BoardState* board, const std::function<void()>& stepped) {
    platform::ProcessEnd processEnd;
    const bool ended = platform::PollProcess(run->process, &processEnd);
    const std::int64_t nowMs = platform::SteadyMs();
    board->elapsedMs = nowMs - run->startMs;
    ApplyNewEvents(run, ended, board, stepped);
    if (ended) {
        run->running = false;
        run->process = platform::kNoProcess;
        run->events.stream.reset();
        Judge(*run, processEnd, board);
        board->ended = IsoUtc(platform::WallClockMs());
        return true;
    }
    if (run->stop != RunStop::kNone) {
        if (!run->killed && nowMs - *run->stopMs >= kStopGraceMs) {
            run->killed = true;
            platform::TerminateProcess(run->process);
        }
    } else if (!run->end.seen && timeoutMs > 0 && board->elapsedMs >= timeoutMs) {
        EndBoardRun(run, RunStop::kTimedOut, "timed out after " + Seconds(timeoutMs));
    } else if (run->resultMs && nowMs - *run->resultMs >= kCloseGraceMs) {
        EndBoardRun(run, RunStop::kTimedOut, "timed out: did not exit " + Seconds(kCloseGraceMs) + " after its result");
    }
    return false;
}

void EndBoardRun(BoardRun* run, RunStop why, const std::string& message) {
    if (!run->running || run->stop != RunStop::kNone) return;
    run->stop = why;
    run->stopMessage = message;
    run->stopMs = platform::SteadyMs();
    platform::StopProcess(run->process);
}

}  // namespace tervane::gang
