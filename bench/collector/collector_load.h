// SPDX-License-Identifier: Apache-2.0
#pragma once
// Stations posting records to a real collector at once, timed on the real clock.

#include <cstdint>
#include <string>

namespace tervane::bench {

struct CollectorLoad {
    int stations = 8;
    int recordsPerRequest = 25;
    int requestsPerStation = 100;
};

struct CollectorMeasure {
    std::int64_t records = 0;  // acknowledged as stored
    double wallSeconds = 0;
    double RecordsPerSecond() const { return wallSeconds > 0 ? records / wallSeconds : 0; }
};

// Starts `serve` of the program at recordProgram on a free loopback port over
// the store at db, has the stations post their requests at once (each on its
// own connection, one request after another), and stops it. False, with why,
// when the collector does not start or refuses a request.
bool MeasureCollector(const std::string& recordProgram, const std::string& db, const std::string& outputPath,
                      const CollectorLoad& load, CollectorMeasure* measure, std::string* why);

}  // namespace tervane::bench
