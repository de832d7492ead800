// SPDX-License-Identifier: Apache-2.0
#include "record/api_query.h"

#include <set>

#include "record/record_filter.h"

namespace tervane::record {

// On false, `query` may already hold the filters read before the bad parameter, so it must not be
// used.
bool ParseApiQuery(ApiRead read, const std::multimap<std::string, std::string>& params, ApiQuery* query,
                   std::string* why) {
    *query = ApiQuery{};
    // A multimap keeps repeated names, so a name that fails to insert here is a second value for
    // the same filter.
    std::set<std::string> seen;
    for (const auto& [name, value] : params) {
        if (!seen.insert(name).second) {
            *why = name + ": given more than once";
            return false;
        }
        // For the other reads `by` falls through to SetFilter like any other name.
        if (name == "by" && read == ApiRead::kYield) {
            if (!ParseGroupBy(value, &query->by)) {
                *why = "by: station, slot, firmware, code, day or hour";
                return false;
            }
        } else if (!SetFilter(&query->filter, name, value, why)) {
            return false;
        }
    }
    if (read == ApiRead::kRecords) {
        std::int64_t& limit = query->filter.limit;
        if (limit > kMaxRecordsLimit) {
            *why = "limit: at most " + std::to_string(kMaxRecordsLimit);
            return false;
        }
        // A limit still 0 here becomes 1000. Only the records read is capped and defaulted; the
        // other reads keep the limit as parsed.
        if (limit == 0) limit = kDefaultRecordsLimit;
    }
    return true;
}

}  // namespace tervane::record
