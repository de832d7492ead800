// SPDX-License-Identifier: Apache-2.0
#include "platform/pause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/virtual_clock.h"

namespace tervane::platform {
namespace {

// Checks how a pause is split between a sleep and a spin up to its end, where the spun part, the
// margin, is learned from how late earlier sleeps woke. Overshoots collect in a SleepOvershoots
// record, and PauseMarginNs turns that record into a margin in nanoseconds. The margin table fills
// records directly, while the pause table drives PauseUntil on a clock whose sleeps miss their
// moment by scripted amounts. One record passes through the pauses of a case, so their order
// matters.
constexpr std::uint64_t kUs = 1000;
constexpr std::uint64_t kMs = 1000000;

// Notes the runs in the order given, oldest first. The order counts because old overshoots drop
// out: 32 of 5 ms followed by 32 of 30 us leave a margin of 35 us.
SleepOvershoots Seen(std::vector<std::pair<int, std::uint64_t>> runs) {
    SleepOvershoots seen;
    for (const auto& [count, ns] : runs)
        for (int i = 0; i < count; ++i) NoteSleepOvershoot(seen, ns);
    return seen;
}

TEST(PauseMarginNs, IsAHighPercentileOfTheLatestOvershootsWithinItsBounds) {
    // A margin is the covered overshoot plus 5 us, held between the floor and the tick. Of 32
    // overshoots, 4 at 400 us give 405 us, but 3 at 400 us fall outside the percentile and the
    // other 10 us ones lead to the floor. A tick of 0 gives 0, below even the floor.
    const struct {
        const char* name;
        SleepOvershoots seen;
        std::uint64_t tickNs;
        std::uint64_t marginNs;
    } cases[] = {
        {"nothing seen yet: the floor", {}, kMs, kPauseMarginFloorNs},
        {"sleeps that wake on time: the floor", Seen({{40, 0}}), kMs, kPauseMarginFloorNs},
        {"one sleep", Seen({{1, 100 * kUs}}), kMs, 105 * kUs},
        {"steady lateness, and a little", Seen({{32, 50 * kUs}}), kMs, 55 * kUs},
        {"one late wake-up in eight is covered", Seen({{28, 10 * kUs}, {4, 400 * kUs}}), kMs, 405 * kUs},
        {"one in ten is not", Seen({{29, 10 * kUs}, {3, 400 * kUs}}), kMs, kPauseMarginFloorNs},
        {"never more than a tick", Seen({{32, 5 * kMs}}), kMs, kMs},
        {"only the latest count", Seen({{32, 5 * kMs}, {32, 30 * kUs}}), kMs, 35 * kUs},
        {"a clock without a tick is all slept", Seen({{32, 50 * kUs}}), 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PauseMarginNs(c.seen, c.tickNs), c.marginNs) << c.name;
}

// A clock whose sleeps wake off the moment they were set to, by each of the
// given amounts in turn (late above zero, early below), on a system with the
// given tick. Time moves 1 us a counter read, as on the virtual clock.
class OffbeatClock : public testing::VirtualClock {
public:
    OffbeatClock(std::vector<std::int64_t> wakeOffsetsNs, std::uint64_t tickNs)
        : offsets_(std::move(wakeOffsetsNs)), tick_(tickNs) {}

    void SleepUntil(std::int64_t counter) override {
        // Offsets start again after the last one, so the list must not be empty. A call counts as
        // a sleep even when it moves no time.
        const std::int64_t wake = counter + offsets_[sleeps_++ % offsets_.size()];
        // Compared as signed numbers: an early wake can lie before the present, and the unsigned
        // difference would then wrap to a huge advance.
        if (wake > static_cast<std::int64_t>(NowNs())) Advance(static_cast<std::uint64_t>(wake) - NowNs());
    }
    std::uint64_t SleepTickNs() override { return tick_; }
    std::size_t Sleeps() const { return sleeps_; }

private:
    std::vector<std::int64_t> offsets_;
    std::uint64_t tick_;
    std::size_t sleeps_ = 0;
};

// One sleep that wakes late by lateNs, then sleeps on time.
std::vector<std::int64_t> OneLateThenOnTime(std::int64_t lateNs) {
    // The clock goes round its offsets, so the zeros keep the late one from soon coming up again.
    std::vector<std::int64_t> offsets(2 * kOvershootsKept, 0);
    offsets[0] = lateNs;
    return offsets;
}

TEST(PauseUntil, NeverEndsEarlyAndLearnsHowLateItsSleepsWake) {
    constexpr std::int64_t kLate = 1, kEarly = -1;
    // With OneLateThenOnTime the first sleep wakes 2 ms late, which makes the margin the 1 ms
    // tick. That covers a whole 1 ms pause, so the following pauses only spin. After
    // kOvershootsKept pauses one fewer has been covered and the margin stands; eight pauses more
    // and it is forgotten.
    const struct {
        const char* name;
        std::vector<std::int64_t> wakeOffsetsNs;
        std::uint64_t tickNs;
        std::uint64_t pauseNs;
        int pauses;
        std::uint64_t marginNs;  // learned by the last pause
        // For sleeps 3 ms late the margin stops at the 1 ms tick, so the sleep set for 1 ms before
        // the end wakes 2 ms after it.
        std::uint64_t lastLateNs;  // how far past its end the last pause ended, at most
        std::size_t lastSleeps;
    } cases[] = {
        {"sleeps that wake on time", {0}, kMs, kMs, 40, kPauseMarginFloorNs, kUs, 1},
        {"50 us late: learned, then on time", {kLate * 50000}, kMs, kMs, 40, 55 * kUs, kUs, 1},
        {"one in four 400 us late", {0, 0, 0, kLate * 400000}, kMs, kMs, 40, 405 * kUs, kUs, 1},
        {"3 ms late: a tick is spun, the rest is late", {kLate * 3000000}, kMs, 10 * kMs, 40, kMs, 2 * kMs + kUs, 1},
        {"300 us early: asleep again", {kEarly * 300000, 0}, kMs, kMs, 40, kPauseMarginFloorNs, kUs, 2},
        {"within the margin: all spun", {0}, kMs, 15 * kUs, 3, kPauseMarginFloorNs, kUs, 0},
        {"a margin that covered whole pauses is forgotten", OneLateThenOnTime(kLate * 2000000), kMs, kMs,
         kOvershootsKept + 8, kPauseMarginFloorNs, kUs, 1},
        {"not before it covered as many as it keeps", OneLateThenOnTime(kLate * 2000000), kMs, kMs,
         kOvershootsKept, kMs, kUs, 0},
        {"2^31 us: not a negative time", {0}, kMs, (std::uint64_t{1} << 31) * kUs, 2, kPauseMarginFloorNs, kUs, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OffbeatClock clock(c.wakeOffsetsNs, c.tickNs);
        SleepOvershoots seen;
        for (int i = 0; i < c.pauses; ++i) {
            const std::size_t sleepsBefore = clock.Sleeps();
            const std::uint64_t yieldsBefore = clock.Yields();
            const std::int64_t now = clock.QueryPerformanceCounter();
            const std::int64_t target = now + static_cast<std::int64_t>(c.pauseNs);
            PauseUntil(clock, seen, now, target);
            // Fatal, because the unsigned subtraction below would wrap if the pause had ended
            // early.
            ASSERT_GE(clock.NowNs(), static_cast<std::uint64_t>(target)) << "pause " << i << " ended early";
            if (i + 1 < c.pauses) continue;
            // The extra microsecond is what one counter read takes on this clock.
            EXPECT_LE(clock.NowNs() - static_cast<std::uint64_t>(target), c.lastLateNs + kUs);
            EXPECT_EQ(clock.Sleeps() - sleepsBefore, c.lastSleeps);
            // Between two readings that did not end it, the processor is offered.
            if (c.lastLateNs <= kUs) {
                EXPECT_GT(clock.Yields(), yieldsBefore);
            }
        }
        EXPECT_EQ(PauseMarginNs(seen, c.tickNs), c.marginNs);
    }
}

TEST(PauseUntil, APauseOverAlreadyNeitherSleepsNorReads) {
    OffbeatClock clock({0}, kMs);
    SleepOvershoots seen;
    PauseUntil(clock, seen, 5000, 5000);
    EXPECT_EQ(clock.CounterReads(), 0u);
    EXPECT_EQ(clock.Sleeps(), 0u);
}

// What one clock's sleeps taught is forgotten when another is installed.
TEST(ThisThreadsOvershoots, StartAfreshOnEachInstalledClock) {
    {
        // The inner scope ends this clock before the second is made, while the thread stays the
        // same.
        const testing::VirtualClock first;
        NoteSleepOvershoot(ThisThreadsOvershoots(), 400 * kUs);
        EXPECT_EQ(PauseMarginNs(ThisThreadsOvershoots(), kMs), 405 * kUs);
    }
    const testing::VirtualClock second;
    EXPECT_EQ(PauseMarginNs(ThisThreadsOvershoots(), kMs), kPauseMarginFloorNs);
}

}  // namespace
}  // namespace tervane::platform
