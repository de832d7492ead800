// SPDX-License-Identifier: Apache-2.0
#pragma once
// The tool's pauses on the real clock: how long a pause of each asked length
// lasts, and what processor time it takes.

#include <cstdint>
#include <vector>

namespace tervane::bench {

struct PauseRow {
    std::uint32_t askedUs = 0;
    int count = 0;
    double shortestUs = 0;
    double medianOverUs = 0;  // how much longer than asked, half the pauses at most
    double meanOverUs = 0;    // on average
    double worstOverUs = 0;  // and at worst
    double cpuShare = 0;     // processor time of the series against its length
};

// Pauses of each asked length, one after the other, a few thousand in all.
std::vector<PauseRow> MeasurePauses();

}  // namespace tervane::bench
