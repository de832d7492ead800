// SPDX-License-Identifier: Apache-2.0
#pragma once
// The clock seam: the high-resolution counter, the process clock, the steady
// and wall clocks a long-running gang keeps its times on, and pauses.

#include <cstdint>

namespace tervane::platform {

class ClockBackend {
public:
    virtual ~ClockBackend() = default;
    virtual std::int64_t QueryPerformanceCounter() = 0;
    virtual std::int64_t QueryPerformanceFrequency() = 0;
    // Milliseconds of elapsed real time since the process started (clock()).
    virtual std::int32_t ProcessClockMs() = 0;
    // Milliseconds on a clock that never goes back, 64-bit so that a program
    // that runs for weeks never sees it wrap.
    virtual std::int64_t SteadyMs() = 0;
    // Milliseconds since 1970 (UTC): when something happened, for a record.
    virtual std::int64_t WallClockMs() = 0;
    // Gives up the processor for the given time (Sleep()).
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Gives up the processor until the counter reads about counter, as
    // finely as the system sleeps: it may wake late (by the load) and, on
    // some systems, a little early. A pause therefore ends on the counter,
    // never on this alone.
    virtual void SleepUntil(std::int64_t counter) = 0;
    // The system's timer tick: the most of a pause that is ever spun rather
    // than slept, however late this host's sleeps wake.
    virtual std::uint64_t SleepTickNs() { return 1000000; }
    // Lets the given time go by for a simulated device: a precise wait on
    // the real clock that leaves the processor to others for most of it, a
    // jump forward on a virtual one.
    virtual void PassTime(std::uint64_t nanoseconds) = 0;
    // Offers the processor to any other thread that is ready to run, between
    // two readings of a counter that is being waited on. A virtual clock has
    // nobody to give it to.
    virtual void YieldTimeSlice() {}
};

ClockBackend& RealClock();
// Replaces the clock; null goes back to the real one. Returns the previous one.
ClockBackend* InstallClock(ClockBackend* clock);

std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();
std::int32_t ProcessClockMs();
std::int64_t SteadyMs();
std::int64_t WallClockMs();
void Sleep(std::uint32_t milliseconds);
void PassTime(std::uint64_t nanoseconds);
void YieldTimeSlice();

}  // namespace tervane::platform
