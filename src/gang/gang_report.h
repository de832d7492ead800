// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a gang leaves for machines: one JSON line per board and a closing
// summary line, and its exit status.

#include <span>
#include <string>

#include "gang/board_state.h"

namespace tervane::gang {

// {"board":…,"bridge":…,"pass":…,"code":…,"message":…,"firmwareVersion":…,
// "partition":…,"totalMs":…,"log":…} and "timedOut" or "interrupted" where
// they apply; a code, version or partition the run never gave is null.
std::string BoardJsonLine(const BoardState& board);
// {"summary":true,"boards":…,"passed":…,"failed":…}: every board that did not
// pass counts as failed.
std::string SummaryJsonLine(std::span<const BoardState> boards);

// 0 when every board passed, otherwise 1.
int GangExitStatus(std::span<const BoardState> boards);

}  // namespace tervane::gang
