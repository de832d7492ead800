// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the station knows of one slot: where it stands between boards, the
// board being updated or the last one's result, and the slot's counts.

#include <cstdint>
#include <span>
#include <string>

#include "gang/board_state.h"

namespace tervane::gang {

enum class SlotPhase {
    kLooking,   // the slot's watch has not yet told whether a board is in
    kWaiting,   // no board in: waiting for one
    kStarting,  // a board came in: its update starts once the watch has let go of the bridge
    kUpdating,  // the board's run goes on
    kHolding,   // the run ended: its result stays until the board is taken out
    kDone,      // the slot updates no more boards
};

struct SlotState {
    std::string name;    // the slot's name: a rig file's, or 1, 2, ... by position
    std::string bridge;  // its TERVANE_BRIDGE value
    SlotPhase phase = SlotPhase::kLooking;
    bool bridgeGone = false;
    std::string goneWhy;  // what kept the bridge from opening, while it is gone
    std::string problem;  // why the slot starts no board now; empty when none
    bool boardOut = false;  // the held result's board has been taken out
    std::int32_t done = 0;
    std::int32_t passed = 0;
    std::int32_t failed = 0;
    // The board being updated, or the last one's record; its name is the slot's.
    BoardState board;
    std::int32_t seq = 0;  // the board's number in this slot, from 1; 0 before the first
    std::string started;   // when the board's run started and ended, UTC ISO 8601
    std::string ended;
};

// "2026-12-17T21:03:04.512Z" for milliseconds since 1970 (UTC).
std::string IsoUtc(std::int64_t unixMs);

// The station's yield so far: boards passed of boards done, in per cent
// with one decimal ("97.5%"), or "-" before the first board ended.
std::string StationYield(std::span<const SlotState> slots);

}  // namespace tervane::gang
