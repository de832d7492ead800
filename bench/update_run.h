// SPDX-License-Identifier: Apache-2.0
#pragma once
// One whole update by the real tool, in this process: RunTervane against a
// simulated board on a fresh flash file, on the benchmark's clock, with the
// console swallowed.

#include <cstdint>
#include <string>

#include "board_options.h"
#include "sim_board.h"

namespace tervane::bench {

struct UpdateFiles {
    std::string image;  // its name must hold ".sfs" for the tool to take it
    std::string bootloader;
    std::string flash;  // removed first: every run starts on an erased flash
};

struct UpdateMeasure {
    int exitStatus = -1;
    sim::BusCounters bus;
    std::uint64_t modelledNs = 0;  // the whole run on the benchmark's clock
    std::uint64_t pausedNs = 0;    // of it, the tool's own pauses
    std::uint64_t hostCpuNs = 0;   // the tool's own process CPU time; only when asked for
    // Reads that fetch again what was read since the last write: the reads
    // that confirm values the tool decides on. The second reads of the boot
    // signal and of the version reply's status are polls, counted there.
    std::uint64_t confirmingReads = 0;
    std::uint64_t confirmingBits = 0;  // their bits on the wire, framing included
    std::string output;            // what the tool printed, or why the board did not open
};

// With hostCpu, the tool's bridge calls and the board's answers are recorded,
// and the tool runs again on the recording, with the clock reading as it did:
// the CPU time of those runs (the least of a few) leaves the board out.
UpdateMeasure RunUpdate(const UpdateFiles& files, const sim::BoardOptions& options, bool hostCpu = false);

}  // namespace tervane::bench
