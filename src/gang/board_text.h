// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a board's record reads as text, the same in the live view, its lines
// and the summary table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gang/board_state.h"
#include "text/ascii_text.h"

namespace tervane::gang {

using text::Printable;

bool HasEnded(const BoardState& board);

struct BoardCounts {
    std::size_t waiting = 0;
    std::size_t running = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;  // timed out and interrupted boards as well
};
BoardCounts CountBoards(std::span<const BoardState> boards);
// "8 boards" or "1 board".
std::string BoardCount(std::size_t boards);
// The step the run is in, as a row shows it: "waiting" or "starting" before its first.
std::string StepText(const BoardState& board);
// "PASS", "FAIL -126", "FAIL timed out", "FAIL interrupted"; empty while the run goes on.
std::string ResultWord(const BoardState& board);
// The message of a failed run's code, trimmed and printable; empty otherwise.
std::string FailureMessage(const BoardState& board);
// The run's total time once it reported one, else the time since it started.
std::int64_t ShownMs(const BoardState& board);
// "4.5 s", rounded to the nearest tenth.
std::string Seconds(std::int64_t ms);

}  // namespace tervane::gang
