// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a gang leaves for machines: one JSON line per board and a closing
// summary line, and its exit status.

#include <span>
#include <string>

#include "gang/board_record.h"
#include "gang/board_state.h"

namespace tervane::gang {

// {"id":…,"station":…,"board":…,"seq":…,"started":…,"ended":…,"bridge":…,
// "pass":…,"code":…,"message":…,"firmwareVersion":…,"partition":…,
// "totalMs":…,"image":…,"imageSize":…,"imageSha256":…,"toolVersion":…,
// "log":…} and "timedOut" or "interrupted" where they apply; a code, version
// or partition the run never gave is null. A tray's and a station's alike.
std::string BoardJsonLine(const BoardState& board, const RecordContext& context);
// {"summary":true,"boards":…,"passed":…,"failed":…}: every board that did not
// pass counts as failed.
std::string SummaryJsonLine(std::span<const BoardState> boards);

// 0 when every board passed, otherwise 1.
int GangExitStatus(std::span<const BoardState> boards);

}  // namespace tervane::gang
