// SPDX-License-Identifier: Apache-2.0
#include "gang/board_text.h"

#include <cstdio>

#include "text/message_line.h"

namespace tervane::gang {

// Turns a BoardState into the words and numbers shown for it, reading the record and never
// changing it. BoardOutcome picks the text: HasEnded splits the two unfinished outcomes from the
// four final ones, and ShownMs relies on that split to choose a clock. Text that came from a run
// or a file passes through Printable before it is returned.
bool HasEnded(const BoardState& board) {
    return board.outcome != BoardOutcome::kWaiting && board.outcome != BoardOutcome::kRunning;
}

BoardCounts CountBoards(std::span<const BoardState> boards) {
    BoardCounts counts;
    for (const BoardState& board : boards) {
        // There is no default case, so a compiler that checks switches over enums can point here
        // when an outcome is added. Each board lands in one counter, so the four add up to
        // boards.size().
        switch (board.outcome) {
            case BoardOutcome::kWaiting: ++counts.waiting; break;
            case BoardOutcome::kRunning: ++counts.running; break;
            case BoardOutcome::kPassed: ++counts.passed; break;
            case BoardOutcome::kFailed:
            case BoardOutcome::kTimedOut:
            case BoardOutcome::kInterrupted: ++counts.failed; break;
        }
    }
    return counts;
}

std::string BoardCount(std::size_t boards) {
    return std::to_string(boards) + (boards == 1 ? " board" : " boards");
}

std::string StepText(const BoardState& board) {
    if (!board.step.empty()) return Printable(board.step);
    return board.outcome == BoardOutcome::kWaiting ? "waiting" : "starting";
}

std::string ResultWord(const BoardState& board) {
    switch (board.outcome) {
        case BoardOutcome::kPassed: return "PASS";
        case BoardOutcome::kFailed: return "FAIL " + std::to_string(board.code);
        case BoardOutcome::kTimedOut: return "FAIL timed out";
        case BoardOutcome::kInterrupted: return "FAIL interrupted";
        case BoardOutcome::kWaiting:
        case BoardOutcome::kRunning: break;
    }
    return {};
}

// Timed out and interrupted boards also carry a message, but ResultWord already gives their
// reason, so they return empty here.
std::string FailureMessage(const BoardState& board) {
    if (board.outcome != BoardOutcome::kFailed) return {};
    return Printable(text::MessageLine(board.message));
}

// A total of 0 falls back to the elapsed time even after the end.
std::int64_t ShownMs(const BoardState& board) {
    return HasEnded(board) && board.totalMs > 0 ? board.totalMs : board.elapsedMs;
}

std::string Seconds(std::int64_t ms) {
    // Rounded to the nearest tenth: 5994 ms is 6.0 s, not 5.9 s.
    const long long tenths = ms > 0 ? (static_cast<long long>(ms) + 50) / 100 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    return text;
}

}  // namespace tervane::gang
