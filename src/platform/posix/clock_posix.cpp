// SPDX-License-Identifier: Apache-2.0
// The clock on POSIX: std::chrono::steady_clock in nanoseconds.

#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/pause.h"

namespace tervane::platform {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point g_processStart = Steady::now();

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
    // nanosleep: as fine as the kernel's timers, late by the timer slack (50 us) and the load.
    void SleepNanoseconds(std::uint64_t nanoseconds) override {
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
    }
    void PassTime(std::uint64_t nanoseconds) override {
        const std::int64_t now = NowNs();
        PauseUntil(*this, now, now + static_cast<std::int64_t>(nanoseconds));
    }
    void YieldTimeSlice() override { sched_yield(); }
};

}  // namespace

ClockBackend& RealClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace tervane::platform
