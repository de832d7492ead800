// SPDX-License-Identifier: Apache-2.0
#pragma once
// The filters of the API's reads, from a request's query parameters.

#include <cstdint>
#include <map>
#include <string>

#include "record/store.h"

namespace tervane::record {

enum class ApiRead { kRecords, kYield, kFailures };

struct ApiQuery {
    Filter filter;
    GroupBy by = GroupBy::kSlot;  // yield only, as the command line's query
};

// Records read without a limit: the newest this many. A limit asked for is
// at most kMaxRecordsLimit: an answer is built whole in memory.
constexpr std::int64_t kDefaultRecordsLimit = 1000;
constexpr std::int64_t kMaxRecordsLimit = 100000;

// The filters as the command line's query takes them, and for a yield by.
// False, with why, for a parameter that is unknown, given twice or not a
// sound value: a mistyped filter would otherwise answer with the wrong boards.
bool ParseApiQuery(ApiRead read, const std::multimap<std::string, std::string>& params, ApiQuery* query,
                   std::string* why);

}  // namespace tervane::record
