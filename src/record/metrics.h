// SPDX-License-Identifier: Apache-2.0
#pragma once
// The collector's numbers in the Prometheus text format (version 0.0.4), for
// a plant's monitoring to scrape.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/line_state.h"
#include "record/request_stats.h"
#include "record/store.h"

namespace tervane::record {

struct MetricsInput {
    std::vector<SlotCount> counts;
    std::vector<StationState> stations;
    std::vector<RequestCount> requests;
    std::vector<StoreLatency> storeCalls;
};

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const MetricsInput& input);

// A label value as the format writes it between quotes: backslash, quote and
// line feed escaped, and bytes that are not UTF-8 replaced, since a scraper
// refuses the whole page for one bad label.
std::string PrometheusLabelValue(std::string_view value);

}  // namespace tervane::record
