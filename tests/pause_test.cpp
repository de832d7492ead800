// SPDX-License-Identifier: Apache-2.0
#include "platform/pause.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/virtual_clock.h"

namespace tervane::platform {
namespace {

constexpr std::uint64_t kSleepTickNs = 15625000;  // a system whose sleeps end on a 15.6 ms tick

TEST(PauseSleepNs, SleepsAllButTheSpunStretchAndTheSleepsOwnGrain) {
    const struct {
        std::uint64_t leftNs;
        std::uint64_t grainNs;
        std::uint64_t sleepNs;
    } cases[] = {
        {0, 0, 0},
        {kPauseSpinNs, 0, 0},  // no longer than the stretch: all spun
        {kPauseSpinNs + 1, 0, 1},
        {1000000, 0, 800000},  // a 1 ms poll pause
        {1000000, kSleepTickNs, 0},  // a sleep to the next tick would overrun it
        {200000000, kSleepTickNs, 200000000 - kPauseSpinNs - kSleepTickNs},
        {UINT64_MAX, 0, UINT64_MAX - kPauseSpinNs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PauseSleepNs(c.leftNs, c.grainNs), c.sleepNs) << c.leftNs << " with grain " << c.grainNs;
}

// The simulated board's waits on the real clock go the same way; a pause
// that is already over neither sleeps nor reads the counter again.
TEST(PauseUntil, EndsAtTheFirstReadingPastTheTarget) {
    testing::VirtualClock clock;
    PauseUntil(clock, 5000, 5000);
    EXPECT_EQ(clock.CounterReads(), 0u);
    EXPECT_EQ(clock.SleptNs(), 0u);

    PauseUntil(clock, 0, 1000000);  // the clock stands at 0; reads move it 1 us
    EXPECT_EQ(clock.SleptNs(), 800000u);
    EXPECT_EQ(clock.CounterReads(), 201u);  // 800 us to 1000 us
    EXPECT_EQ(clock.NowNs(), 1001000u);
}

}  // namespace
}  // namespace tervane::platform
