// SPDX-License-Identifier: Apache-2.0
#pragma once
// The words a query is asked in, on the command line and over HTTP alike:
// filter names and values, and what a yield is grouped by.

#include <string>
#include <string_view>

#include "record/store.h"

namespace tervane::record {

// Sets one filter from its name and value text: station, slot, firmware, from,
// to (a UTC time or its front down to the day), pass (true or false), code (a
// whole number), limit (a count). False, with why, for an unknown name or a
// value it cannot take.
bool SetFilter(Filter* filter, std::string_view name, std::string_view value, std::string* why);

// station, slot, firmware, code, day or hour.
bool ParseGroupBy(std::string_view name, GroupBy* by);
const char* GroupByName(GroupBy by);

}  // namespace tervane::record
