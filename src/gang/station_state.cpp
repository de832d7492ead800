// SPDX-License-Identifier: Apache-2.0
#include "gang/station_state.h"

#include <nlohmann/json.hpp>

#include "gang/board_text.h"

namespace tervane::gang {

// The order of the tests decides: a slot that is starting or updating says so even with bridgeGone
// set, and a held result gives way to "gone" while the bridge is away, but a done slot keeps its
// "pass" or "fail".
std::string SlotStateWord(const SlotState& slot) {
    if (slot.phase == SlotPhase::kUpdating || slot.phase == SlotPhase::kStarting) return "updating";
    if (slot.bridgeGone && slot.phase != SlotPhase::kDone) return "gone";
    // A result is held until the board is taken out, and shown when the slot is done.
    if ((slot.phase == SlotPhase::kHolding || slot.phase == SlotPhase::kDone) && slot.seq > 0)
        return slot.board.outcome == BoardOutcome::kPassed ? "pass" : "fail";
    return "waiting";
}

// While the slot is starting, slot.board is still the previous board's record, so this returns
// before reading it.
std::string SlotStepText(const SlotState& slot) {
    if (slot.phase == SlotPhase::kStarting) return "starting";
    if (slot.phase != SlotPhase::kUpdating) return {};
    std::string text = slot.board.step.empty() ? "starting" : Printable(slot.board.step);
    // With no total yet the count is left off: step "pages" with 48 of 97 gives "pages 48/97",
    // with a total of 0 just "pages".
    if (slot.board.pagesTotal > 0)
        text += " " + std::to_string(slot.board.pagesDone) + "/" + std::to_string(slot.board.pagesTotal);
    return text;
}

std::string StationStateBody(std::span<const SlotState> slots) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const SlotState& slot : slots)
        list.push_back({{"board", slot.name},
                        {"bridge", slot.bridge},
                        {"state", SlotStateWord(slot)},
                        {"step", SlotStepText(slot)},
                        {"boards", slot.done},
                        {"passed", slot.passed},
                        {"failed", slot.failed}});
    Json body;
    body["slots"] = list;
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tervane::gang
