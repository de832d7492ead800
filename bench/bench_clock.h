// SPDX-License-Identifier: Apache-2.0
#pragma once
// The benchmark's clock, which keeps modelled time only. Time moves when the
// simulated board charges a transfer its wire time, and when the tool pauses.
// A pause is a sleep and a run of counter reads with no bridge call between
// them; each read moves time a little further than the one before, by 1/256
// of the pause so far, so that a pause ends at most 0.4% late.

#include <cstdint>

#include "platform/clock.h"

namespace tervane::bench {

enum class PausePace {
    kFine,    // a pause ends at most 1/256 of its length late
    // Each read doubles the pause so far: a pause costs a few dozen reads and
    // may end twice as late. For runs whose clock is set at every bridge call.
    kCoarse,
};

class BenchClock : public platform::ClockBackend {
public:
    // The bus caches the first frequency it reads, so this is the real clock's.
    static constexpr std::int64_t kFrequency = 1000000000;

    explicit BenchClock(PausePace pace = PausePace::kFine);  // installs itself
    ~BenchClock() override;
    BenchClock(const BenchClock&) = delete;
    BenchClock& operator=(const BenchClock&) = delete;

    std::int64_t QueryPerformanceCounter() override;
    std::int64_t QueryPerformanceFrequency() override { return kFrequency; }
    std::int32_t ProcessClockMs() override;
    std::int64_t SteadyMs() override;
    std::int64_t WallClockMs() override { return SteadyMs(); }
    void Sleep(std::uint32_t milliseconds) override;
    // Part of the pause it sleeps in: the reads after it go on at its pace.
    void SleepUntil(std::int64_t counter) override;
    void PassTime(std::uint64_t nanoseconds) override;

    // A bridge call: the reads that follow begin a new pause.
    void MarkBridgeCall() { pauseStart_ = now_; }
    // Sets the time to a bridge call's, to replay it as it happened.
    void JumpTo(std::uint64_t ns) {
        now_ = ns;
        pauseStart_ = ns;
    }

    std::uint64_t NowNs() const { return now_; }
    // The part of NowNs() that counter reads and sleeps moved: the tool's pauses.
    std::uint64_t PausedNs() const { return paused_; }

private:
    platform::ClockBackend* previous_;
    int pauseStepShift_;
    std::uint64_t now_ = 0;
    std::uint64_t pauseStart_ = 0;
    std::uint64_t paused_ = 0;
};

}  // namespace tervane::bench
