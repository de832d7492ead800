// SPDX-License-Identifier: Apache-2.0
#include "record/collector.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "platform/clock.h"
#include "record/api_query.h"
#include "record/record_formats.h"
#include "record/record_time.h"

namespace tervane::record {
namespace {

using Json = nlohmann::ordered_json;

// Stored text comes back as it went in; a byte that is not UTF-8 (a filter
// echoed in an error) is replaced rather than ending the answer.
std::string JsonText(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

void SetJson(httplib::Response& response, const Json& json) {
    response.set_content(JsonText(json), "application/json");
}

// The filters of a read, or a 400 answer when they are unsound.
bool ReadQuery(ApiRead read, const httplib::Request& request, httplib::Response& response, ApiQuery* query) {
    std::string why;
    // On false the 400 answer is already in the response, so the caller only has to return.
    if (ParseApiQuery(read, request.params, query, &why)) return true;
    SetError(response, 400, why);
    return false;
}

void PostRecords(const CollectorContext& context, const httplib::Request& request, httplib::Response& response) {
    // The token is checked before the body is parsed, so a refused request costs no parsing and
    // reaches no store.
    if (!WriteAllowed(request, context)) return RefuseWrite(response);
    std::vector<Record> records;
    std::string why;
    // The return value is the number of the first bad line, or 0 when the body parsed. Put runs
    // only after the whole body has parsed, so one bad line keeps the entire batch out of the
    // store.
    if (const std::size_t bad = ParseRecordLines(request.body, &records, &why); bad != 0)
        return SetError(response, 400, "line " + std::to_string(bad) + ": " + why);
    PutResult result;
    // One arrival time is taken for the batch, so its records all carry the same one.
    const std::string received = UtcNow();
    if (TimedStoreCall(context, "put", [&] { return context.store->Put(records, received, &result, &why); }) != 0)
        return SetError(response, 503, "store: " + why);
    // Stations are marked as heard only once the store has taken the batch. Records counted as
    // duplicates mark their station too, since a resend also shows that the station is alive.
    // Without a line to report to, this step is skipped.
    if (context.line != nullptr) {
        const std::int64_t now = context.line->Now();
        for (const Record& record : records) context.line->Heard(record.station, now);
    }
    SetJson(response, Json{{"stored", result.stored}, {"duplicates", result.duplicates}});
}

void GetRecords(const CollectorContext& context, const httplib::Request& request, httplib::Response& response) {
    ApiQuery query;
    if (!ReadQuery(ApiRead::kRecords, request, response, &query)) return;
    std::vector<Record> records;
    std::string why;
    // A nonzero status means the store failed, and `why` then holds its reason. That is answered
    // with 503, apart from the 400 for a bad filter, so a client can tell a failed store from a
    // mistaken request.
    if (TimedStoreCall(context, "records", [&] { return context.store->Records(query.filter, &records, &why); }) != 0)
        return SetError(response, 503, "store: " + why);
    // Records go out as one JSON object per line, hence the ndjson type, while yield and failures
    // are sent as a single JSON document.
    response.set_content(RecordsJsonLines(records), "application/x-ndjson");
}

void GetYield(const CollectorContext& context, const httplib::Request& request, httplib::Response& response) {
    ApiQuery query;
    if (!ReadQuery(ApiRead::kYield, request, response, &query)) return;
    std::vector<YieldRow> rows;
    std::string why;
    if (TimedStoreCall(context, "yield", [&] { return context.store->Yield(query.by, query.filter, &rows, &why); }) !=
        0)
        return SetError(response, 503, "store: " + why);
    response.set_content(YieldJson(rows), "application/json");
}

void GetFailures(const CollectorContext& context, const httplib::Request& request, httplib::Response& response) {
    ApiQuery query;
    if (!ReadQuery(ApiRead::kFailures, request, response, &query)) return;
    std::vector<FailureRow> rows;
    std::string why;
    if (TimedStoreCall(context, "failures", [&] { return context.store->Failures(query.filter, &rows, &why); }) != 0)
        return SetError(response, 503, "store: " + why);
    response.set_content(FailuresJson(rows), "application/json");
}

void GetHealth(const CollectorContext& context, httplib::Response& response) {
    std::string why;
    // The ping goes through TimedStoreCall like the other store calls, so health checks also show
    // up in the store timings. Success leaves the status unset, which httplib sends as 200.
    if (TimedStoreCall(context, "ping", [&] { return context.store->Ping(&why); }) == 0) {
        response.set_content("ok", "text/plain");
        return;
    }
    response.status = 503;
    response.set_content("store: " + why, "text/plain");
}

}  // namespace

// The loop always runs over the whole expected token and gathers differences instead of stopping
// at the first, so the time taken does not show how many leading characters were right.
bool TokensMatch(std::string_view given, std::string_view expected) {
    // A length mismatch is recorded up front. Given "abcd" for "abc", the loop finds no
    // difference, and only this 1 makes the result false.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A token that is too short is compared as if padded with zeros, which keeps the index
        // inside `given`.
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

bool WriteAllowed(const httplib::Request& request, const CollectorContext& context) {
    // With no token configured, writes are open to every client.
    if (context.token.empty()) return true;
    constexpr std::string_view kBearer = "Bearer ";
    // Kept in a named string because the views below point into it. A missing header gives an
    // empty string, which fails the prefix test.
    const std::string authorization = request.get_header_value("Authorization");
    if (!std::string_view(authorization).starts_with(kBearer)) return false;
    return TokensMatch(std::string_view(authorization).substr(kBearer.size()), context.token);
}

void RefuseWrite(httplib::Response& response) {
    // HTTP requires a 401 to name the scheme the client should use.
    response.set_header("WWW-Authenticate", "Bearer");
    SetError(response, 401, "a write needs the collector's token: Authorization: Bearer TOKEN");
}

void SetError(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    SetJson(response, Json{{"error", why}});
}

// Runs the call and passes its status through unchanged. Failed calls are timed as well, and the
// counter's ticks are divided by its frequency to give seconds: 25,000 ticks at 10,000,000 a
// second are recorded as 0.0025.
int TimedStoreCall(const CollectorContext& context, std::string_view call, const std::function<int()>& run) {
    const std::int64_t start = platform::QueryPerformanceCounter();
    const int status = run();
    const std::int64_t ticks = platform::QueryPerformanceCounter() - start;
    if (context.stats != nullptr)
        context.stats->AddStoreCall(call, static_cast<double>(ticks) / platform::QueryPerformanceFrequency());
    return status;
}

// The logger keeps a reference to `context`, so the context must outlive the server. These
// settings belong before the server starts listening.
void ConfigureServer(httplib::Server& server, const CollectorContext& context) {
    // httplib calls this when it starts listening and then owns and deletes the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kReadTimeoutSeconds, 0);
    // httplib answers a larger body with 413 itself, before any route sees the records. The error
    // handler's text names the size in words, so it has to change together with this constant.
    server.set_payload_max_length(kBodyLimit);
    // An answer goes out at once: with Nagle's algorithm its body waited for
    // the client's delayed acknowledgement of its headers, 40 ms a request.
    server.set_tcp_nodelay(true);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& response) {
        // httplib calls this for any status of 400 or above, including those the routes set. A
        // body already there, such as the reason from SetError or GetHealth, is left as it is;
        // only httplib's own bare refusals get a JSON error.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413)
            SetError(response, 413, "the body is over 4 MiB");
        else if (response.status == 404)
            SetError(response, 404, "no such path");
        else
            SetError(response, response.status, "refused: HTTP " + std::to_string(response.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Runs on the worker threads, so requests served at the same time may reach the statistics at
    // the same time.
    server.set_logger([&context](const httplib::Request& request, const httplib::Response& response) {
        if (context.stats != nullptr) context.stats->CountRequest(request.path, response.status);
    });
}

// Each route holds `context` by reference, so it must live as long as the server does. The
// handlers run concurrently on the pool and keep their working data in locals, sharing only what
// the context points to.
void AddApiRoutes(httplib::Server& server, const CollectorContext& context) {
    server.Post("/api/v1/records", [&context](const httplib::Request& request, httplib::Response& response) {
        PostRecords(context, request, response);
    });
    server.Get("/api/v1/records", [&context](const httplib::Request& request, httplib::Response& response) {
        GetRecords(context, request, response);
    });
    server.Get("/api/v1/yield", [&context](const httplib::Request& request, httplib::Response& response) {
        GetYield(context, request, response);
    });
    server.Get("/api/v1/failures", [&context](const httplib::Request& request, httplib::Response& response) {
        GetFailures(context, request, response);
    });
    server.Get("/healthz", [&context](const httplib::Request&, httplib::Response& response) {
        GetHealth(context, response);
    });
}

}  // namespace tervane::record
