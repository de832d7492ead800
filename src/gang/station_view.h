// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a person watching a station sees, drawn as the tray's view is. On a
// terminal: one row per slot (its name, bridge, boards done, passed and
// failed, and its state: the board being updated with its step and pages,
// the result held until the board is out, or why it waits) and a totals line
// with the station's yield, redrawn in place. Not on a terminal, or in a
// window too narrow or too low for the rows: one line per slot at each of its
// events, prefixed by the slot's name.

#include <span>
#include <string>
#include <vector>

#include "gang/row_view.h"
#include "gang/station_slot.h"

namespace tervane::gang {

struct StationView {
    RowView screen;
    std::vector<SlotState> shown;  // what was last shown of each slot, to find what changed
};

StationView StartStationView(std::span<const SlotState> slots);
// Cheap to call often: only what changed is written.
void ShowSlots(StationView& view, std::span<const SlotState> slots);

// "3 slots: 12 boards, 11 passed, 1 failed, yield 91.7%".
std::string StationTotalsLine(std::span<const SlotState> slots);

// The closing table: each slot's boards done, passed and failed, and the totals.
void PrintStationSummary(std::span<const SlotState> slots);

}  // namespace tervane::gang
