// SPDX-License-Identifier: Apache-2.0
// The clock on POSIX: std::chrono::steady_clock in nanoseconds.

#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace tervane::platform {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point g_processStart = Steady::now();

// How late a sleep of a few milliseconds wakes on a loaded host, mostly.
constexpr std::chrono::microseconds kSpinMargin{100};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

class PosixClock : public ClockBackend {
public:
    std::int64_t QueryPerformanceCounter() override { return NowNs(); }
    std::int64_t QueryPerformanceFrequency() override { return 1000000000; }
    std::int32_t ProcessClockMs() override {
        return static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - g_processStart).count());
    }
    void Sleep(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void PassTime(std::uint64_t nanoseconds) override {
        // A sleep wakes late by up to the scheduler's slack, so it covers the
        // wait only up to a margin and the clock ends it exactly: the
        // processor is free for other boards but for that last stretch.
        const Steady::time_point until = Steady::now() + std::chrono::nanoseconds(nanoseconds);
        if (std::chrono::nanoseconds(nanoseconds) > kSpinMargin) std::this_thread::sleep_until(until - kSpinMargin);
        while (Steady::now() < until) {
        }
    }
    void YieldTimeSlice() override { sched_yield(); }
};

}  // namespace

ClockBackend& RealClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace tervane::platform
