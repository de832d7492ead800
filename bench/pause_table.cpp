// SPDX-License-Identifier: Apache-2.0
#include "pause_table.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "bridge/register_bus.h"

namespace tervane::bench {
namespace {

// Measures what DelayMicroseconds really costs. Each entry of kSeries is a run of equal pauses,
// and MeasurePauses turns each run into one row, in table order. Every pause is timed singly on
// the steady clock, while processor time is taken over the run as a whole, so cpuShare includes
// the bookkeeping between pauses.
struct Series {
    std::uint32_t askedUs;
    int count;  // about a second of pauses, fewer for the short ones
};

// From within the spun margin to the reset pulse: the poll pauses are 1 ms
// and 10 ms.
constexpr Series kSeries[] = {{10, 2000}, {100, 2000}, {200, 2000}, {500, 1000},
                              {1000, 1000}, {10000, 100}, {200000, 5}};

}  // namespace

std::vector<PauseRow> MeasurePauses() {
    using Clock = std::chrono::steady_clock;
    std::vector<PauseRow> rows;
    for (const Series& series : kSeries) {
        PauseRow row;
        row.askedUs = series.askedUs;
        row.count = series.count;
        // Starts above any real pause so that the first one replaces it; the row's default of 0
        // would win every std::min.
        row.shortestUs = 1e18;
        double overSum = 0;
        std::vector<double> overs;
        overs.reserve(static_cast<std::size_t>(series.count));
        const std::clock_t cpuStart = std::clock();
        const Clock::time_point seriesStart = Clock::now();
        for (int i = 0; i < series.count; ++i) {
            const Clock::time_point start = Clock::now();
            DelayMicroseconds(series.askedUs);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            row.shortestUs = std::min(row.shortestUs, us);
            row.worstOverUs = std::max(row.worstOverUs, us - series.askedUs);
            overSum += us - series.askedUs;
            overs.push_back(us - series.askedUs);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - seriesStart).count();
        row.cpuShare = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / seconds;
        row.meanOverUs = overSum / series.count;
        // For 5 pauses this is index 2, the true middle; for 2000 it is index 1000, the upper of
        // the two middle values.
        const auto middle = overs.begin() + static_cast<std::ptrdiff_t>(overs.size() / 2);
        std::nth_element(overs.begin(), middle, overs.end());
        row.medianOverUs = *middle;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tervane::bench
