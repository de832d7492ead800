// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the station knows of one slot: where it stands between boards, the
// board being updated or the last one's result, and the slot's counts; and
// the one table of what moves a slot from one phase to the next.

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

enum class SlotEvent {
    kBoardIn,     // a board is in, and its log and record can be written
    kBoardOut,    // the slot's watch saw it empty
    kBridgeFree,  // the watch has let go of the bridge and the board's run started
    kRunEnded,    // the board's run was judged
    kLastBoard,   // the board's run was judged and the slot is to start no other
    kStop,        // the station starts no more boards
};

// The phase event moves a slot in phase to; phase itself when the event does
// not move it.
SlotPhase NextPhase(SlotPhase phase, SlotEvent event);

struct SlotState {
    std::string name;    // the slot's name: a rig file's, or 1, 2, ... by position
    std::string bridge;  // its TERVANE_BRIDGE value
    SlotPhase phase = SlotPhase::kLooking;
    bool bridgeGone = false;
    std::string goneWhy;  // what kept the bridge from opening, while it is gone
    std::string problem;  // why the slot starts no board now; empty when none
    std::int32_t done = 0;
    std::int32_t passed = 0;
    std::int32_t failed = 0;
    // The board being updated, or the last one's record; its name is the
    // slot's. Kept until the next board comes in.
    BoardState board;
    bool boardOut = false;  // the held result's board has been taken out
    std::int32_t seq = 0;   // the last board's number in this slot, from 1; 0 before the first
};

// The station's yield so far: boards passed of boards done, in per cent
// with one decimal ("97.5%"), or "-" before the first board ended.
std::string StationYield(std::span<const SlotState> slots);

}  // namespace tervane::gang
