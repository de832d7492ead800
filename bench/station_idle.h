// SPDX-License-Identifier: Apache-2.0
#pragma once
// The idle station row: tervane-gang --station with every slot empty, as a
// line stands between boards, and the processor time the gang and every
// process it started (the slots' watches) take while they wait.

#include <string>

namespace tervane::bench {

struct StationIdleSetup {
    std::string gang;        // tervane-gang
    std::string image;
    std::string bootloader;
    std::string dir;         // the slots' flash files, presence files (never made) and logs
    int slots = 16;
    double settleSeconds = 2;    // after the start, before the measure: the watches start and settle
    double measureSeconds = 10;
};

struct StationIdleMeasure {
    int slots = 0;
    int processes = 0;          // the gang and its children, as counted at the end of the measure
    double wallSeconds = 0;
    double cpuSeconds = 0;      // user and system time of them all over the measure
    double coreShare = 0;       // cpuSeconds / wallSeconds
    std::string failure;        // not empty: the measure could not be made
};

StationIdleMeasure MeasureIdleStation(const StationIdleSetup& setup);

// The row, and whether it meets its mark: at most 1% of one core.
void PrintStationIdle(const StationIdleMeasure& measure);
void PrintStationIdleMark(const StationIdleMeasure& measure);

}  // namespace tervane::bench
