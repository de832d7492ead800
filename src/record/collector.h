// SPDX-License-Identifier: Apache-2.0
#pragma once
// The collector's HTTP side: the API v1 routes over a store, the server's
// limits, and the write check that every route taking data shares.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "record/line_state.h"
#include "record/request_stats.h"
#include "record/store.h"

namespace tervane::record {

// What the routes work with; it outlives the server that holds them.
struct CollectorContext {
    Store* store = nullptr;
    std::string token;  // empty: writes are open
    RequestStats* stats = nullptr;
    LineState* line = nullptr;  // told which stations each stored request came from
};

constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
constexpr std::size_t kWorkerThreads = 16;
constexpr int kReadTimeoutSeconds = 5;

// A fixed pool of worker threads, read and write timeouts, the body limit
// (413 over it), each answer counted in context.stats, and a JSON body for an
// error answer the routes did not write themselves.
void ConfigureServer(httplib::Server& server, const CollectorContext& context);

// POST and GET /api/v1/records, GET /api/v1/yield, GET /api/v1/failures and
// GET /healthz.
void AddApiRoutes(httplib::Server& server, const CollectorContext& context);

// True when the server has no token, or the request carries
// "Authorization: Bearer TOKEN" with the server's token.
bool WriteAllowed(const httplib::Request& request, const CollectorContext& context);

// Compares in a time that depends on the expected token's length only, so
// that the time of an answer tells nothing of how much of a guess was right.
bool TokensMatch(std::string_view given, std::string_view expected);

// Runs one store call, adding its time to context.stats under call's name.
int TimedStoreCall(const CollectorContext& context, std::string_view call, const std::function<int()>& run);

// The answer to a write that WriteAllowed refused.
void RefuseWrite(httplib::Response& response);

// Sets an error answer: status and {"error":"why"}.
void SetError(httplib::Response& response, int status, const std::string& why);

}  // namespace tervane::record
