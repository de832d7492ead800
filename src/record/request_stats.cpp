// SPDX-License-Identifier: Apache-2.0
#include "record/request_stats.h"

#include <array>

namespace tervane::record {

// Keeps running totals of requests and store time and hands out copies of them. One mutex guards
// both maps, and the readers copy under it, so a caller can format the result without holding up
// the counting. CountRequest puts the path through PathLabel first, which bounds the paths the
// request map can hold.
void RequestStats::CountRequest(std::string_view path, int status) {
    const std::lock_guard lock(mutex_);
    ++requests_[{PathLabel(path), status}];
}

void RequestStats::AddStoreCall(std::string_view call, double seconds) {
    const std::lock_guard lock(mutex_);
    // The first call of a kind creates its entry with zero seconds and count.
    StoreLatency& latency = calls_[std::string(call)];
    latency.call = call;
    latency.seconds += seconds;
    ++latency.count;
}

std::vector<RequestCount> RequestStats::Requests() const {
    const std::lock_guard lock(mutex_);
    std::vector<RequestCount> counts;
    for (const auto& [key, count] : requests_) counts.push_back({key.first, key.second, count});
    return counts;
}

std::vector<StoreLatency> RequestStats::StoreCalls() const {
    const std::lock_guard lock(mutex_);
    std::vector<StoreLatency> calls;
    for (const auto& [call, latency] : calls_) calls.push_back(latency);
    return calls;
}

std::string PathLabel(std::string_view path) {
    static constexpr std::array<std::string_view, 8> kKnown{
        "/",          "/healthz",        "/metrics",           "/api/v1/records",
        "/api/v1/yield", "/api/v1/failures", "/api/v1/stations", "/api/v1/stations/NAME/state"};
    constexpr std::string_view kStations = "/api/v1/stations/";
    constexpr std::string_view kState = "/state";
    // The strict comparison demands a name: "/api/v1/stations//state" has 23 characters, exactly
    // the two parts, and becomes "other".
    if (path.size() > kStations.size() + kState.size() && path.starts_with(kStations) && path.ends_with(kState))
        return "/api/v1/stations/NAME/state";
    for (std::string_view known : kKnown)
        if (path == known) return std::string(known);
    return "other";
}

}  // namespace tervane::record
