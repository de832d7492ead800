// SPDX-License-Identifier: Apache-2.0
#include "text/iso_time.h"

#include <chrono>
#include <cstdio>

namespace tervane::text {

// Splits the count into a calendar day and the time within it, then prints both at fixed width, so
// for years 0 to 9999 text order is time order.
std::string IsoUtc(std::int64_t unixMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(unixMs)};
    // floor, not truncation, keeps the time of day positive before 1970: -1 gives
    // 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace tervane::text
