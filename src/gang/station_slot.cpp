// SPDX-License-Identifier: Apache-2.0
#include "gang/station_slot.h"

#include <array>
#include <cstddef>

namespace tervane::gang {
namespace {

using P = SlotPhase;

constexpr std::size_t kEvents = 6;

// One row a phase, one column an event, in the order of their enums.
constexpr std::array<std::array<SlotPhase, kEvents>, 6> kNext = {{
    //            kBoardIn      kBoardOut    kBridgeFree    kRunEnded     kLastBoard    kStop
    /* Looking  */ {P::kStarting, P::kWaiting, P::kLooking, P::kLooking, P::kLooking, P::kDone},
    /* Waiting  */ {P::kStarting, P::kWaiting, P::kWaiting, P::kWaiting, P::kWaiting, P::kDone},
    /* Starting */ {P::kStarting, P::kStarting, P::kUpdating, P::kStarting, P::kStarting, P::kDone},
    // A run is never cut short by a stop: it ends, and its end says whether it was the last.
    /* Updating */ {P::kUpdating, P::kUpdating, P::kUpdating, P::kHolding, P::kDone, P::kUpdating},
    // The held board is still in: only its going out frees the slot.
    /* Holding  */ {P::kHolding, P::kWaiting, P::kHolding, P::kHolding, P::kHolding, P::kDone},
    /* Done     */ {P::kDone, P::kDone, P::kDone, P::kDone, P::kDone, P::kDone},
}};

}  // namespace

SlotPhase NextPhase(SlotPhase phase, SlotEvent event) {
    return kNext[static_cast<std::size_t>(phase)][static_cast<std::size_t>(event)];
}

std::string StationYield(std::span<const SlotState> slots) {
    std::int64_t done = 0, passed = 0;
    for (const SlotState& slot : slots) {
        done += slot.done;
        passed += slot.passed;
    }
    if (done == 0) return "-";
    const std::int64_t tenths = (passed * 1000 + done / 2) / done;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

}  // namespace tervane::gang
