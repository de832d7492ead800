// SPDX-License-Identifier: Apache-2.0
#pragma once
// A clock for tests: time moves only when the code under test reads the
// counter (a little per read, so busy-waits end), sleeps (waking exactly when
// asked), or lets time pass; giving the processor up moves it not at all.

#include <cstdint>

#include "platform/clock.h"

namespace tervane::testing {

class VirtualClock : public platform::ClockBackend {
public:
    // Same frequency as the real clock, since the bus caches the first one it reads.
    static constexpr std::int64_t kFrequency = 1000000000;
    // 2026-12-17T21:03:04.512Z
    static constexpr std::int64_t kWallStartMs = 1797541384512;

    VirtualClock();
    ~VirtualClock() override;

    std::int64_t QueryPerformanceCounter() override;
    std::int64_t QueryPerformanceFrequency() override { return kFrequency; }
    std::int32_t ProcessClockMs() override;
    std::int64_t SteadyMs() override { return static_cast<std::int64_t>(now_ / 1000000); }
    // The steady time from a fixed day, so that records read the same in every run.
    std::int64_t WallClockMs() override { return kWallStartMs + SteadyMs(); }
    void Sleep(std::uint32_t milliseconds) override;
    void SleepUntil(std::int64_t counter) override;
    void PassTime(std::uint64_t nanoseconds) override;
    void YieldTimeSlice() override { ++yields_; }

    std::uint64_t NowNs() const { return now_; }
    void Advance(std::uint64_t nanoseconds) { now_ += nanoseconds; }
    // How far one counter read moves time; 1 us unless a test says otherwise.
    void SetReadStepNs(std::uint64_t step) { readStep_ = step; }
    std::uint64_t SleptMs() const { return slept_; }
    std::uint64_t SleptNs() const { return sleptNs_; }  // by SleepUntil
    std::uint64_t CounterReads() const { return counterReads_; }
    std::uint64_t Yields() const { return yields_; }

private:
    platform::ClockBackend* previous_;
    std::uint64_t now_ = 0;
    std::uint64_t readStep_ = 1000;
    std::uint64_t slept_ = 0;
    std::uint64_t sleptNs_ = 0;
    std::uint64_t counterReads_ = 0;
    std::uint64_t yields_ = 0;
};

}  // namespace tervane::testing
