// SPDX-License-Identifier: Apache-2.0
// The record's benchmark on the real clock: tervane-record import of a gang
// file of 200,000 records into a new store, and a yield by slot over a store
// of 1,000,000 records. Prints a table, then whether each mark is met.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/record_import.h"
#include "record/store.h"

namespace tervane::record {
namespace {

constexpr int kImportRecords = 200000;
constexpr int kYieldRecords = 1000000;
constexpr double kImportMark = 20000;  // records a second, at least
constexpr double kYieldMarkMs = 100;   // at most, on SQLite
constexpr int kStations = 8;
constexpr int kSlots = 16;
constexpr int kPutBatch = 10000;
constexpr int kYieldRuns = 7;

constexpr char kUsage[] =
    "usage: tervane_record_bench [--db URL] [--quick]\n"
    "  --db URL  the store to fill (default: a new SQLite file in a temporary folder); it must be empty\n"
    "  --quick   a tenth of the records\n";

// A plausible line: eight stations of sixteen slots, one board in twenty failing.
Record Board(int n) {
    Record r;
    char id[40];
    std::snprintf(id, sizeof id, "%08x-bench-4000-8000-%012d", static_cast<unsigned>(n) * 2654435761u, n);
    r.id = id;
    r.station = "line1-st" + std::to_string(n % kStations + 1);
    r.slot = "s" + std::to_string(n / kStations % kSlots + 1);
    r.seq = n / (kStations * kSlots) + 1;
    const int minute = n / 100;
    char time[32];
    std::snprintf(time, sizeof time, "2026-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + minute / 40000 % 12,
                  1 + minute / 1440 % 28, minute / 60 % 24, minute % 60, n % 60, n % 1000);
    r.started = time;
    r.ended = time;
    r.bridge = "i2c:usb=1-2." + std::to_string(n % kSlots + 1);
    r.pass = n % 20 != 7;
    r.code = r.pass ? 0 : -118 - n % 3;
    r.message = r.pass ? "Update successful" : "ERROR: CRC check failed after the last page";
    r.firmwareVersion = n % 3 == 0 ? "2.1.0" : "2.2.0";
    r.partition = n % 2;
    r.totalMs = 41000 + n % 997;
    r.image = "fw-2.2.0.sfs";
    r.imageSize = 1048576;
    r.imageSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    r.toolVersion = "1.1.0";
    r.log = "gang-logs/" + r.slot + "-" + std::to_string(r.seq) + ".log";
    return r;
}

// The process's processor time: on a busy machine, what the work itself cost.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What the line's page asks of the store when it opens, over windows that end
// at the newest record: today's yield by station, the newest records, the
// hours of the last day and the days of the last month, the month's
// failures and its yield by firmware, station and slot. 0, or 1 with why.
int PagePoll(Store& store, const std::string& newest, std::string* why) {
    const std::string today = newest.substr(0, 10) + "T00:00:00.000Z";
    // The bench's records span a few days at most: a day back and a month back reach them all.
    const std::string dayBack = newest.substr(0, 8) + "01T00:00:00.000Z";
    const std::string monthBack = newest.substr(0, 5) + "01-01T00:00:00.000Z";
    std::vector<YieldRow> rows;
    std::vector<Record> records;
    std::vector<FailureRow> failures;
    Filter recent;
    recent.limit = 100;
    const Filter sinceToday{.from = today};
    const Filter sinceDay{.from = dayBack};
    const Filter sinceMonth{.from = monthBack};
    return store.Yield(GroupBy::kStation, sinceToday, &rows, why) != 0 || store.Records(recent, &records, why) != 0 ||
                   store.Yield(GroupBy::kHour, sinceDay, &rows, why) != 0 ||
                   store.Yield(GroupBy::kDay, sinceMonth, &rows, why) != 0 ||
                   store.Failures(sinceMonth, &failures, why) != 0 ||
                   store.Yield(GroupBy::kFirmware, sinceMonth, &rows, why) != 0 ||
                   store.Yield(GroupBy::kStation, sinceMonth, &rows, why) != 0 ||
                   store.Yield(GroupBy::kSlot, sinceMonth, &rows, why) != 0
               ? 1
               : 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "tervane_record_bench: %s\n", message.c_str());
    return 1;
}

}  // namespace

int Main(int argc, char** argv) {
    std::string url;
    int divide = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--db" && i + 1 < argc) {
            url = argv[++i];
        } else if (argument == "--quick") {
            divide = 10;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    char pattern[] = "/tmp/tervane-record-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("cannot make a temporary folder");
    const std::filesystem::path dir = pattern;
    const bool sqlite = url.empty() || url.starts_with("sqlite:");
    const std::string importUrl = url.empty() ? "sqlite:" + (dir / "import.db").string() : url;
    const std::string yieldUrl = url.empty() ? "sqlite:" + (dir / "yield.db").string() : url;

    // Import: a gang's file, through the program's own import, into a new store.
    const int importCount = kImportRecords / divide;
    const std::string file = (dir / "records.jsonl").string();
    {
        std::ofstream out(file, std::ios::binary);
        for (int n = 0; n < importCount; ++n) out << RecordJsonLine(Board(n)) << '\n';
    }
    std::fprintf(stderr, "importing %d records\n", importCount);
    const std::string importUrlArg = importUrl;
    const char* importArgs[] = {"import", "--db", importUrlArg.c_str(), file.c_str()};
    const auto importStart = std::chrono::steady_clock::now();
    const double importCpuStart = CpuSeconds();
    if (RunImport(4, importArgs) != 0) return Fail("the import failed");
    const double importSeconds = Seconds(importStart);
    const double importCpu = CpuSeconds() - importCpuStart;
    const double importRate = importCount / importSeconds;

    // The page's questions over the imported records.
    std::string why;
    std::vector<double> pageRuns;
    {
        auto imported = OpenStore(importUrl, &why);
        if (!imported) return Fail(why);
        std::vector<Record> newest;
        Filter latest;
        latest.limit = 1;
        if (imported->Records(latest, &newest, &why) != 0 || newest.empty()) return Fail("no newest record: " + why);
        for (int run = 0; run < kYieldRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            if (PagePoll(*imported, newest[0].ended, &why) != 0) return Fail(why);
            pageRuns.push_back(Seconds(start) * 1000);
        }
        std::sort(pageRuns.begin(), pageRuns.end());
    }

    // Yield by slot over a large store, filled in large batches beforehand.
    const int yieldCount = kYieldRecords / divide;
    auto store = OpenStore(yieldUrl, &why);
    if (!store) return Fail(why);
    // A store named by --db already holds the imported records: only the rest go in.
    std::fprintf(stderr, "filling the store to %d records\n", yieldCount);
    for (int start = url.empty() ? 0 : importCount; start < yieldCount; start += kPutBatch) {
        std::vector<Record> batch;
        for (int n = start; n < std::min(yieldCount, start + kPutBatch); ++n) batch.push_back(Board(n));
        PutResult result;
        if (store->Put(batch, "2026-12-31T00:00:00.000Z", &result, &why) != 0) return Fail(why);
    }
    std::vector<double> runs;
    std::vector<double> cpuRuns;
    std::vector<YieldRow> rows;
    for (int run = 0; run < kYieldRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        if (store->Yield(GroupBy::kSlot, {}, &rows, &why) != 0) return Fail(why);
        runs.push_back(Seconds(start) * 1000);
        cpuRuns.push_back((CpuSeconds() - cpuStart) * 1000);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(cpuRuns.begin(), cpuRuns.end());
    const double medianMs = runs[runs.size() / 2];
    std::int64_t boards = 0;
    for (const YieldRow& row : rows) boards += row.boards;
    if (boards != yieldCount) return Fail("the yield counted " + std::to_string(boards) + " boards");
    store.reset();
    std::filesystem::remove_all(dir);

    const char* engine = sqlite ? "SQLite" : "PostgreSQL";
    std::printf("| row | records | result | this process's CPU |\n|---|---:|---:|---:|\n");
    std::printf("| import (%s) | %d | %.0f records/s (%.2f s) | %.2f s |\n", engine, importCount, importRate,
                importSeconds, importCpu);
    std::printf("| yield by slot (%s), median of %d | %d | %.1f ms (best %.1f, worst %.1f) | %.1f ms |\n", engine,
                kYieldRuns, yieldCount, medianMs, runs.front(), runs.back(), cpuRuns[cpuRuns.size() / 2]);
    std::printf("| the page's questions when it opens (%s), median of %d | %d | %.1f ms (best %.1f, worst %.1f) | - |\n",
                engine, kYieldRuns, importCount, pageRuns[pageRuns.size() / 2], pageRuns.front(), pageRuns.back());
    std::printf("\nimport: %s (at least %.0f records/s)\n", importRate >= kImportMark ? "met" : "NOT met", kImportMark);
    if (sqlite)
        std::printf("yield by slot: %s (at most %.0f ms)\n", medianMs <= kYieldMarkMs ? "met" : "NOT met", kYieldMarkMs);
    return 0;
}

}  // namespace tervane::record

int main(int argc, char** argv) { return tervane::record::Main(argc, argv); }
