// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the collector counts for /metrics: requests by path and status, and
// the time the store takes per kind of call. Safe from several threads.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervane::record {

struct RequestCount {
    std::string path;  // a PathLabel
    int status = 0;
    std::int64_t count = 0;
};

struct StoreLatency {
    std::string call;  // "put", "records", "yield", "failures", "counts", "ping"
    double seconds = 0;
    std::int64_t count = 0;
};

class RequestStats {
public:
    void CountRequest(std::string_view path, int status);
    void AddStoreCall(std::string_view call, double seconds);
    // Sorted by path, then status.
    std::vector<RequestCount> Requests() const;
    // Sorted by call.
    std::vector<StoreLatency> StoreCalls() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::int64_t> requests_;
    std::map<std::string, StoreLatency> calls_;
};

// The path as a metric's label: one of the server's own paths, a station's
// state path with the name left out, or "other" for anything else, so that
// whatever a client asks for the labels stay few.
std::string PathLabel(std::string_view path);

}  // namespace tervane::record
