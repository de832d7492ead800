// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a person watching a station sees. On a terminal: one row per slot
// (its state, and its boards done, passed and failed) and a totals line with
// the station's yield, redrawn in place. Not on a terminal: one line per slot
// at each of its events, prefixed by the slot's name.

#include <span>
#include <string>
#include <vector>

#include "gang/station_slot.h"

namespace tervane::gang {

struct StationView {
    bool terminal = false;
    int top = 0;    // the screen row of the first slot's row
    int width = 0;
    std::vector<std::string> drawn;
    std::vector<SlotState> shown;  // off a terminal: what was last said of each slot
};

StationView StartStationView(std::span<const SlotState> slots);
// Cheap to call often: only what changed is written.
void ShowSlots(StationView& view, std::span<const SlotState> slots);

// A slot's row: name, bridge, state, counts.
std::string SlotRow(const SlotState& slot, std::size_t nameWidth, std::size_t bridgeWidth);
// "3 slots: 12 boards, 11 passed, 1 failed, yield 91.7%".
std::string StationTotalsLine(std::span<const SlotState> slots);

// The closing table: each slot's boards done, passed and failed, and the totals.
void PrintStationSummary(std::span<const SlotState> slots);

}  // namespace tervane::gang
