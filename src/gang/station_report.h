// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a station leaves for machines besides each board's line (a tray's
// line, with the board's seq): a closing summary line with the totals of
// each slot.

#include <span>
#include <string>

#include "gang/station_slot.h"

namespace tervane::gang {

// {"summary":true,"boards":…,"passed":…,"failed":…,"slots":[{"board":…,
// "bridge":…,"boards":…,"passed":…,"failed":…},…]}
std::string StationSummaryJsonLine(std::span<const SlotState> slots);

// 0 when every board passed (or none was done), otherwise 1.
int StationExitStatus(std::span<const SlotState> slots);

}  // namespace tervane::gang
