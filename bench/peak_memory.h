// SPDX-License-Identifier: Apache-2.0
#pragma once
// Peak memory of the tool as its own process. The binary runs as a child
// whose bridge is a driver socket that this process serves with a simulated
// board, so that the board's flash does not count against the tool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_board.h"

namespace tervane::bench {

// Runs binary with args (without "-c": the peak is read while the tool waits
// for its closing key), its TERVANE_BRIDGE set to "unix:socketPath" and
// served by board. Returns the child's peak resident set in bytes once it has
// exited with status 0; otherwise nothing, and why.
std::optional<std::uint64_t> PeakResidentBytes(const std::string& binary, const std::vector<std::string>& args,
                                               sim::SimBoard& board, const std::string& socketPath,
                                               std::string* error);

}  // namespace tervane::bench
