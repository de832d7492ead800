// SPDX-License-Identifier: Apache-2.0
#include "gang/board_text.h"

#include <cstdio>

namespace tervane::gang {

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

bool HasEnded(const BoardState& board) {
    return board.outcome != BoardOutcome::kWaiting && board.outcome != BoardOutcome::kRunning;
}

BoardCounts CountBoards(std::span<const BoardState> boards) {
    BoardCounts counts;
    for (const BoardState& board : boards) {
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

std::string FailureMessage(const BoardState& board) {
    if (board.outcome != BoardOutcome::kFailed) return {};
    // The tool's messages open with blank lines and end with a new line.
    constexpr std::string_view kBlank = " \t\r\n";
    std::string_view message = board.message;
    const std::size_t first = message.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    message = message.substr(first, message.find_last_not_of(kBlank) - first + 1);
    return Printable(message);
}

std::int64_t ShownMs(const BoardState& board) {
    return HasEnded(board) && board.totalMs > 0 ? board.totalMs : board.elapsedMs;
}

std::string Seconds(std::int64_t ms) {
    if (ms < 0) ms = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

}  // namespace tervane::gang
