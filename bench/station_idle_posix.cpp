// SPDX-License-Identifier: Apache-2.0
#include "station_idle.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace tervane::bench {
namespace {

// Starts a gang with empty slots, lets it settle, and reads the processor time of the gang and its
// direct children from /proc twice, a measured sleep apart. The difference between the two samples
// over the elapsed time is the share of one core that the print functions report and judge. The
// figures count only if both samples find the same, expected number of processes; otherwise
// failure says what was found.
constexpr double kIdleShareMark = 0.01;

// Ticks count from the start of each process, so only the difference between two samples says
// anything about the measure.
struct Ticks {
    long long total = 0;  // user and system clock ticks of the processes counted
    int processes = 0;
};

// Reads to the end of the stream because files under /proc report a size of 0. A file that cannot
// be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fields of /proc/PID/stat after the command's closing parenthesis, from
// field 3 (state) on.
std::vector<std::string> StatFields(const std::string& pid) {
    const std::string stat = ReadAll("/proc/" + pid + "/stat");
    // The command name may itself hold spaces and parentheses, so the last ')' is the one that
    // ends it: "7 (a) b) S 1" yields "S", "1". A process that has gone leaves no text and so no
    // fields.
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The gang's own time and that of each of its children now.
Ticks Sample(pid_t gang) {
    Ticks ticks;
    const std::string gangPid = std::to_string(gang);
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const std::string pid = entry->d_name;
        // Only the entries named by digits alone are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> fields = StatFields(pid);
        // state ppid ... utime (14) stime (15): indices 0, 1, ..., 11, 12 from field 3.
        if (fields.size() < 13 || (pid != gangPid && fields[1] != gangPid)) continue;
        ticks.total += std::stoll(fields[11]) + std::stoll(fields[12]);
        ++ticks.processes;
    }
    if (proc) closedir(proc);
    return ticks;
}

}  // namespace

StationIdleMeasure MeasureIdleStation(const StationIdleSetup& setup) {
    StationIdleMeasure measure;
    measure.slots = setup.slots;
    std::vector<std::string> words = {setup.gang, "-s", setup.image, "-b", setup.bootloader,
                                      "--log-dir", setup.dir + "/station-logs", "--station"};
    // Slot 1 becomes "sim:DIR/slot-1.flash,present=DIR/slot-1.in", so each slot has its own files.
    for (int slot = 1; slot <= setup.slots; ++slot) {
        const std::string stem = setup.dir + "/slot-" + std::to_string(slot);
        words.push_back("sim:" + stem + ".flash,present=" + stem + ".in");
    }
    const std::string log = setup.dir + "/station.log";
    std::string error;
    const platform::ProcessHandle process =
        platform::StartProcess({words[0], {words.begin() + 1, words.end()}, {}, log}, &error);
    if (process == platform::kNoProcess) {
        measure.failure = error;
        return measure;
    }
    const auto gang = static_cast<pid_t>(process);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::this_thread::sleep_for(std::chrono::duration<double>(setup.settleSeconds));
    // The clock starts after the first scan of /proc and is read after the second, so the wall
    // time includes one scan, as the ticks do.
    const Ticks before = Sample(gang);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(setup.measureSeconds));
    const Ticks after = Sample(gang);
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.processes = after.processes;
    // At 100 ticks a second, 10 ticks are 0.1 s; over 10 s that is a share of 0.01, just within
    // the mark.
    measure.cpuSeconds = static_cast<double>(after.total - before.total) / static_cast<double>(ticksPerSecond);
    measure.coreShare = measure.cpuSeconds / measure.wallSeconds;
    // A process that ends between the samples takes its ticks out of the total, which would make
    // the difference too small. With 16 slots, both samples must find 17. There is no early return
    // here, as the gang still has to be stopped below.
    if (after.processes != setup.slots + 1 || before.processes != after.processes)
        measure.failure = "expected the gang and " + std::to_string(setup.slots) + " watches, found " +
                          std::to_string(before.processes) + " then " + std::to_string(after.processes) +
                          " processes; see " + log;
    // As a line stops its station: the first Ctrl-C, with no board being updated, ends it.
    kill(gang, SIGINT);
    // Waits without a time limit, so the gang has ended by the time the measure is returned; how
    // it ended is not looked at.
    platform::ProcessEnd end;
    while (!platform::PollProcess(process, &end)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return measure;
}

void PrintStationIdle(const StationIdleMeasure& measure) {
    std::printf("\nStation: `tervane-gang --station` with %d empty slots waiting (simulated boards, presence files "
                "absent), the gang and every process it started:\n",
                measure.slots);
    if (!measure.failure.empty()) {
        std::printf("  not measured: %s\n", measure.failure.c_str());
        return;
    }
    std::printf("  %d processes, %.2f s of processor time over %.1f s: %.2f%% of one core\n", measure.processes,
                measure.cpuSeconds, measure.wallSeconds, 100 * measure.coreShare);
}

void PrintStationIdleMark(const StationIdleMeasure& measure) {
    // A failed measure can leave coreShare at 0, which would pass the limit, so the failure text
    // is checked as well.
    const bool met = measure.failure.empty() && measure.coreShare <= kIdleShareMark;
    std::printf("- a station of %d empty slots waiting at most %.0f%% of one core: %.2f%%: %s\n", measure.slots,
                100 * kIdleShareMark, 100 * measure.coreShare, met ? "met" : "NOT MET");
}

}  // namespace tervane::bench
