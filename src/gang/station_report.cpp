// SPDX-License-Identifier: Apache-2.0
#include "gang/station_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tervane::gang {
namespace {

using Json = nlohmann::ordered_json;

// Text that is not valid UTF-8, in a slot name for instance, gets replacement characters instead
// of making dump throw, and the indent of -1 keeps the object on one line.
std::string Dump(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string StationSummaryJsonLine(std::span<const SlotState> slots) {
    Json line;
    std::int64_t done = 0, passed = 0;
    Json perSlot = Json::array();
    for (const SlotState& slot : slots) {
        done += slot.done;
        passed += slot.passed;
        perSlot.push_back(
            {{"board", slot.name}, {"bridge", slot.bridge}, {"boards", slot.done}, {"passed", slot.passed},
             {"failed", slot.failed}});
    }
    line["summary"] = true;
    line["boards"] = done;
    line["passed"] = passed;
    // Agrees with the sum of the slots' own failed counts, since CountBoard raises done together
    // with either passed or failed.
    line["failed"] = done - passed;
    line["slots"] = perSlot;
    return Dump(line);
}

int StationExitStatus(std::span<const SlotState> slots) {
    // all_of is true for an empty span, so no slots gives 0.
    return std::all_of(slots.begin(), slots.end(), [](const SlotState& slot) { return slot.failed == 0; }) ? 0 : 1;
}

}  // namespace tervane::gang
