// SPDX-License-Identifier: Apache-2.0
#include "gang/station_slot.h"

#include <chrono>
#include <cstdio>

namespace tervane::gang {

std::string IsoUtc(std::int64_t unixMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(unixMs)};
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss time(floor<milliseconds>(at - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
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
