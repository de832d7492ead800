// SPDX-License-Identifier: Apache-2.0
#pragma once
// A station's slots as the line's collector takes them: for each slot its
// board name, bridge, state (waiting, updating, pass, fail, gone), the step
// its row shows while updating, and its counts.

#include <span>
#include <string>

#include "gang/station_slot.h"

namespace tervane::gang {

// "waiting", "updating", "pass", "fail" or "gone".
std::string SlotStateWord(const SlotState& slot);
// The step while the slot updates ("pages 48/97", "starting"); empty otherwise.
std::string SlotStepText(const SlotState& slot);

// {"slots":[{"board":…,"bridge":…,"state":…,"step":…,"boards":…,"passed":…,"failed":…},…]}
std::string StationStateBody(std::span<const SlotState> slots);

}  // namespace tervane::gang
