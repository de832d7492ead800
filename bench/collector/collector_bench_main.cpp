// SPDX-License-Identifier: Apache-2.0
// The record collector's benchmark: records per second that a real
// tervane-record serve stores with eight stations posting at once, on SQLite
// and, given a database, on PostgreSQL. Prints the table, then whether each
// mark is met.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector_load.h"

namespace tervane::bench {
namespace {

// Reads the options, puts the same load on each chosen store and prints a Markdown report on
// standard output, with progress and errors on standard error. An engine that cannot be measured
// gets no row and turns the exit status to 1, while the others still run. A rate below its mark is
// printed as NOT MET but leaves the status alone.
constexpr double kSqliteMark = 5000;      // records a second
constexpr double kPostgresMark = 1000;

constexpr char kUsage[] =
    "usage: tervane_collector_bench [--postgres URI] [--tervane-record PATH]\n"
    "  --postgres URI        also measure into this PostgreSQL database, a new and empty one\n"
    "  --tervane-record PATH the collector program (default: this build's)\n";

// When /proc/loadavg cannot be read, the three values stay 0 and the text is "0.00 0.00 0.00".
std::string LoadAverages() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

struct Row {
    std::string engine;
    CollectorMeasure measure;
    double mark = 0;
};

}  // namespace
}  // namespace tervane::bench

int main(int argc, char** argv) {
    using namespace tervane::bench;
    std::string postgres;
    std::string program = TERVANE_RECORD_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends in the usage text
        // and status 2.
        if (arg == "--postgres" && i + 1 < argc) {
            postgres = argv[++i];
        } else if (arg == "--tervane-record" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tervane-record-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fputs("tervane_collector_bench: cannot make a temporary folder\n", stderr);
        return 1;
    }
    const std::string dir = pattern;
    const CollectorLoad load;
    // The SQLite file lies in the folder just made, so that store starts out empty on every run.
    std::vector<std::pair<std::string, std::string>> engines{{"SQLite", "sqlite:" + dir + "/records.db"}};
    if (!postgres.empty()) engines.emplace_back("PostgreSQL", postgres);

    const std::string loadBefore = LoadAverages();
    std::vector<Row> rows;
    int status = 0;
    for (const auto& [engine, db] : engines) {
        std::fprintf(stderr, "%s: %d stations posting %d requests of %d records each at once\n", engine.c_str(),
                     load.stations, load.requestsPerStation, load.recordsPerRequest);
        // The mark is chosen by the label, which must stay the same as in the engines list above.
        Row row{engine, {}, engine == "SQLite" ? kSqliteMark : kPostgresMark};
        std::string why;
        // The engine's name in the output path gives each collector a file of its own, such as
        // serve-SQLite.txt.
        if (!MeasureCollector(program, db, dir + "/serve-" + engine + ".txt", load, &row.measure, &why)) {
            std::fprintf(stderr, "tervane_collector_bench: %s: %s\n", engine.c_str(), why.c_str());
            status = 1;
            continue;
        }
        rows.push_back(row);
    }
    // Read after the last engine, so these figures include the load the benchmark itself made.
    const std::string loadAfter = LoadAverages();

    std::printf("## Records into the collector\n\n");
    std::printf("%d stations posting %d records a request at once, each on its own connection, %d requests each, to "
                "`tervane-record serve` on loopback; each request committed before its answer.\n\n",
                load.stations, load.recordsPerRequest, load.requestsPerStation);
    std::printf("| store | records | wall s | records/s |\n|---|---:|---:|---:|\n");
    for (const Row& row : rows)
        std::printf("| %s | %lld | %.2f | %.0f |\n", row.engine.c_str(), static_cast<long long>(row.measure.records),
                    row.measure.wallSeconds, row.measure.RecordsPerSecond());
    std::printf("\n%ld processors; load average %s before, %s after.\n", sysconf(_SC_NPROCESSORS_ONLN),
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("\nMarks:\n");
    // The rate is compared before rounding: 4999.7 against 5000 prints as 5000 and NOT MET.
    for (const Row& row : rows)
        std::printf("- %s at least %.0f records/s: %.0f: %s\n", row.engine.c_str(), row.mark,
                    row.measure.RecordsPerSecond(), row.measure.RecordsPerSecond() >= row.mark ? "met" : "NOT MET");
    // With an error code to fill, a removal that fails does not throw, and the status stays that
    // of the measurements.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
