// SPDX-License-Identifier: Apache-2.0
// The clock on POSIX: the monotonic clock in nanoseconds, and sleeps to a
// moment on it.

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/pause.h"

namespace tervane::platform {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point g_processStart = Steady::now();

constexpr std::int64_t kNsPerSecond = 1000000000;

// A sleep wakes when its time is reached, not up to the default 50 us
// later: set as the program loads, before main and any thread it starts, so
// that every thread has it.
[[maybe_unused]] const bool g_fineTimerSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;

// CLOCK_MONOTONIC itself, which a sleep to a moment is set on.
std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

class PosixClock : public ClockBackend {
public:
    std::int64_t QueryPerformanceCounter() override { return NowNs(); }
    std::int64_t QueryPerformanceFrequency() override { return 1000000000; }
    std::int32_t ProcessClockMs() override {
        return static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - g_processStart).count());
    }
    std::int64_t SteadyMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count();
    }
    std::int64_t WallClockMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void Sleep(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // A signal may end it early; the pause then sleeps again to the same moment.
    void SleepUntil(std::int64_t counter) override {
        const timespec at{static_cast<time_t>(counter / kNsPerSecond), static_cast<long>(counter % kNsPerSecond)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
    void PassTime(std::uint64_t nanoseconds) override {
        const std::int64_t now = NowNs();
        PauseUntil(*this, ThisThreadsOvershoots(), now, now + static_cast<std::int64_t>(nanoseconds));
    }
    void YieldTimeSlice() override { sched_yield(); }
};

}  // namespace

ClockBackend& RealClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace tervane::platform
