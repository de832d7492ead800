// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a station leaves for machines: a JSON line for each board as it ends,
// and a closing summary line with the totals of each slot.

#include <span>
#include <string>

#include "gang/station_slot.h"

namespace tervane::gang {

// {"board":…,"seq":…,"started":…,"ended":…} followed by the gang's keys for
// the slot's last board.
std::string StationBoardJsonLine(const SlotState& slot);
// {"summary":true,"boards":…,"passed":…,"failed":…,"slots":[{"board":…,
// "bridge":…,"boards":…,"passed":…,"failed":…},…]}
std::string StationSummaryJsonLine(std::span<const SlotState> slots);

// 0 when every board passed (or none was done), otherwise 1.
int StationExitStatus(std::span<const SlotState> slots);

}  // namespace tervane::gang
