// SPDX-License-Identifier: Apache-2.0
#include "collector_load.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "free_port.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tervane::bench {
namespace {

// Starts a collector process, waits until it answers its health check, then has one thread per
// station post bodies made beforehand, and times them from a common start to the last join. The
// threads share the stored count, the first refusal's text and the pair ready and go that holds
// them at the start. Once the process has started, each way out of MeasureCollector goes through
// stop first.
constexpr int kStartTries = 500;  // 10 ms apart
// At 10 ms a try this gives the collector about 30 seconds to end, against about 5 to start
// answering.
constexpr int kStopTries = 3000;

// A board line as a gang writes it; one board in twenty failed.
std::string BoardLine(int station, int request, int board) {
    // In a request of 25 records, boards 0 and 20 fail.
    const bool pass = board % 20 != 0;
    // Station, request and board together make each id unique within a run. The newline at the end
    // lets a request body be made by appending lines.
    return nlohmann::ordered_json{
        {"id", "bench-" + std::to_string(station) + "-" + std::to_string(request) + "-" + std::to_string(board)},
        {"station", "station-" + std::to_string(station)},
        {"board", "s" + std::to_string(board % 16 + 1)},
        {"seq", request + 1},
        {"started", "2026-12-17T21:03:04.512Z"},
        {"ended", "2026-12-17T21:04:00.025Z"},
        {"bridge", "i2c:usb=1-2.1"},
        {"pass", pass},
        {"code", pass ? 0 : 13},
        {"message", pass ? "Firmware Downloaded Successfully." : "Flash verify failed"},
        {"firmwareVersion", "2.4.1"},
        {"partition", 1},
        {"totalMs", 55488},
        {"image", "fw.sfs"},
        {"imageSize", 393216},
        {"imageSha256", std::string(64, 'a')},
        {"toolVersion", "1.1.0"},
        {"log", "gang-logs/s1.log"}}.dump() + "\n";
}

// The condition is checked before the first sleep, so one that already holds costs no wait.
bool WaitUntil(int tries, const std::function<bool()>& condition) {
    for (int i = 0; i < tries; ++i) {
        if (condition()) return true;
        platform::Sleep(10);
    }
    return false;
}

}  // namespace

bool MeasureCollector(const std::string& recordProgram, const std::string& db, const std::string& outputPath,
                      const CollectorLoad& load, CollectorMeasure* measure, std::string* why) {
    const int port = FreePort();
    const platform::ProcessHandle collector = platform::StartProcess(
        {recordProgram, {"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--db", db}, {}, outputPath}, why);
    if (collector == platform::kNoProcess) return false;
    platform::ProcessEnd end;
    // Asks the collector to end and terminates it only when the first wait runs out. The second
    // wait then polls for the end of the terminated process.
    const auto stop = [&] {
        platform::StopProcess(collector);
        if (!WaitUntil(kStopTries, [&] { return platform::PollProcess(collector, &end); })) {
            platform::TerminateProcess(collector);
            WaitUntil(kStopTries, [&] { return platform::PollProcess(collector, &end); });
        }
    };
    httplib::Client probe("127.0.0.1", port);
    // Until the server listens, Get gives an empty result, so health is tested before its status
    // is read, and the try counts as not yet.
    if (!WaitUntil(kStartTries, [&] {
            const httplib::Result health = probe.Get("/healthz");
            return health && health->status == 200;
        })) {
        stop();
        *why = "the collector did not answer; see " + outputPath;
        return false;
    }

    // Each station's requests made before the clock starts: the load is the collector's alone.
    std::vector<std::vector<std::string>> bodies(load.stations);
    for (int station = 0; station < load.stations; ++station)
        for (int request = 0; request < load.requestsPerStation; ++request) {
            std::string body;
            for (int board = 0; board < load.recordsPerRequest; ++board) body += BoardLine(station, request, board);
            bodies[station].push_back(std::move(body));
        }
    std::atomic<std::int64_t> stored{0};
    std::atomic<bool> refused{false};
    std::mutex refusalMutex;
    std::string refusal;
    // Each thread counts itself in and then spins on go, which keeps thread creation out of the
    // timed span. The connection is opened by a station's first Post and so falls inside it.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> stations;
    for (int station = 0; station < load.stations; ++station)
        stations.emplace_back([&, station] {
            httplib::Client client("127.0.0.1", port);
            // One connection then carries all of a station's requests instead of one each.
            client.set_keep_alive(true);
            // As a station's libcurl sends: headers and body without waiting for an acknowledgement.
            client.set_tcp_nodelay(true);
            ++ready;
            while (!go) std::this_thread::yield();
            for (const std::string& body : bodies[station]) {
                const httplib::Result result = client.Post("/api/v1/records", body, "application/x-ndjson");
                // An empty result means no answer came. A station stops at its first failure,
                // while the others post on.
                if (!result || result->status != 200) {
                    const std::lock_guard lock(refusalMutex);
                    // exchange returns the old value, so only the first failure sets the text.
                    if (!refused.exchange(true))
                        refusal = result ? std::to_string(result->status) + " " + result->body
                                         : httplib::to_string(result.error());
                    return;
                }
                // Added only after a 200: 8 stations with 100 requests of 25 records make 20000
                // when none fails.
                stored += load.recordsPerRequest;
            }
        });
    while (ready < load.stations) std::this_thread::yield();
    // Read before go is set, so no post can start ahead of the clock.
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& station : stations) station.join();
    // Taken after the last join and before stop, so the slowest station sets the time and the
    // collector's shutdown is left out.
    measure->wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure->records = stored;
    stop();
    // The threads are joined by now, so refusal can be read without the mutex.
    if (refused) {
        *why = "the collector refused a request: " + refusal;
        return false;
    }
    return true;
}

}  // namespace tervane::bench
