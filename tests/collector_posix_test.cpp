// SPDX-License-Identifier: Apache-2.0
// The collector's own parts that need no server: the listen address, and the
// labels and counts /metrics is made from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/request_stats.h"
#include "record/serve.h"

namespace tervane::record {
namespace {

// Checks two parts of the collector by direct calls. ParseListen is fed a table of good and bad
// addresses, among them a bracketed IPv6 host, which comes back without its brackets, and the port
// limits 1 and 65535. RequestStats is fed requests and store calls, then its two summaries are
// compared with exact labels, counts and order.
TEST(ServeListen, ReadsHostAndPort) {
    struct Case {
        const char* text;
        bool sound;
        const char* host;
        int port;
    };
    const std::vector<Case> cases{
        {"127.0.0.1:8470", true, "127.0.0.1", 8470},
        {"0.0.0.0:1", true, "0.0.0.0", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"collector.line:80", true, "collector.line", 80},
        {"8470", false},
        {":8470", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:0", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:84x", false},
        {"[::1:8470", false},
        {"::1:8470", false},
    };
    for (const Case& c : cases) {
        // Values no sound row expects, so an output that was left unwritten shows up. On a refusal
        // neither output is looked at.
        std::string host = "unset";
        int port = -1;
        EXPECT_EQ(ParseListen(c.text, &host, &port), c.sound) << c.text;
        if (c.sound) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// Whatever paths clients ask for, the labels stay a fixed few.
TEST(RequestStats, CountsByLabelAndStatusAndSumsStoreTime) {
    RequestStats stats;
    // The two station paths fall under one NAME label; /wp-admin/x and the path with .. make up
    // "other 200 2".
    for (const char* path : {"/api/v1/records", "/api/v1/records", "/api/v1/stations/line-1/state",
                             "/api/v1/stations/line-2/state", "/wp-admin/x", "/api/v1/records/../x", "/healthz"})
        stats.CountRequest(path, 200);
    stats.CountRequest("/api/v1/records", 401);
    // An empty station name does not match the station label and is counted as other.
    stats.CountRequest("/api/v1/stations//state", 404);
    stats.AddStoreCall("put", 0.25);
    stats.AddStoreCall("put", 0.5);
    stats.AddStoreCall("ping", 0.125);

    std::vector<std::string> counts;
    for (const RequestCount& count : stats.Requests())
        counts.push_back(count.path + " " + std::to_string(count.status) + " " + std::to_string(count.count));
    EXPECT_EQ(counts, (std::vector<std::string>{"/api/v1/records 200 2", "/api/v1/records 401 1",
                                                 "/api/v1/stations/NAME/state 200 2", "/healthz 200 1",
                                                 "other 200 2", "other 404 1"}));
    const std::vector<StoreLatency> calls = stats.StoreCalls();
    // Stops before the indexing below if a call is missing. The sum is exact in binary: 0.25 + 0.5
    // is 0.75.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, "ping");
    EXPECT_EQ(calls[1].call, "put");
    EXPECT_DOUBLE_EQ(calls[1].seconds, 0.75);
    EXPECT_EQ(calls[1].count, 2);
}

}  // namespace
}  // namespace tervane::record
