// SPDX-License-Identifier: Apache-2.0
#pragma once
// The gang row: several boards updated at once, each by its own tervane
// process on its own simulated board, as a rig on one host runs them; and
// one board alone to hold them against.

#include <string>

namespace tervane::bench {

struct GangSetup {
    std::string tervane;     // the tool
    // tervane-gang, which starts one tervane per board itself; empty: the
    // benchmark starts them, as the gang would.
    std::string gang;
    std::string image;
    std::string bootloader;
    std::string dir;         // each board's flash file and log go here
    std::string boardKeys;   // the sim: keys after the flash file, e.g. "bus=400k"
};

struct GangMeasure {
    int boards = 0;
    double wallSeconds = 0;         // from the first start to the last end
    double cpuSecondsPerBoard = 0;  // user and system time of the runs, per board
    int failed = 0;                 // boards whose run did not end with status 0
    std::string failure;            // why the first of them failed
};

// Runs boards updates at once, each `tervane -c` on an erased flash file of
// its own, and waits for all of them. With the gang program, the measure
// covers it too: its CPU time is shared among the boards.
GangMeasure RunGang(const GangSetup& setup, int boards);
// One `tervane -c` alone, never through the gang.
GangMeasure RunAlone(const GangSetup& setup);

}  // namespace tervane::bench
