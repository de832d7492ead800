// SPDX-License-Identifier: Apache-2.0
#pragma once
// A run of the tool as its own process, its bridge a driver socket that this
// process serves with a simulated board: what the run costs the host's
// processor against how long it takes. The board's own work and waits are
// this process's, not the tool's.

#include <optional>
#include <string>
#include <vector>

#include "driver_socket.h"
#include "sim_board.h"

namespace tervane::bench {

struct ProcessRunMeasure {
    int exitStatus = -1;
    double cpuSeconds = 0;   // the tool's user and system time
    double wallSeconds = 0;  // from its start to its end
    ServedCalls served;
};

// Runs binary with args (give it "-c": nothing answers a closing key) and
// TERVANE_BRIDGE set to "unix:socketPath", served by board. Nothing when the
// child cannot be run or lost; why in error.
std::optional<ProcessRunMeasure> RunToolProcess(const std::string& binary, const std::vector<std::string>& args,
                                                sim::SimBoard& board, const std::string& socketPath,
                                                std::string* error);

}  // namespace tervane::bench
