// SPDX-License-Identifier: Apache-2.0
#include "bench_clock.h"

#include <algorithm>

namespace tervane::bench {
namespace {

// Keeps one nanosecond count, now_, which counter reads, sleeps and charged transfer time move
// forward. The distance from pauseStart_ sets how far the next read steps, and paused_ sums what
// reads and sleeps added. The constructor installs the object as the platform's clock and the
// destructor puts the former one back, so clocks that overlap must end in reverse order.
constexpr int kFineStepShift = 8;
constexpr std::uint64_t kNsPerMs = 1000000;

}  // namespace

BenchClock::BenchClock(PausePace pace)
    : previous_(platform::InstallClock(this)), pauseStepShift_(pace == PausePace::kFine ? kFineStepShift : 0) {}

BenchClock::~BenchClock() { platform::InstallClock(previous_ == &platform::RealClock() ? nullptr : previous_); }

// At the fine shift of 8, a read 25600 ns into a pause moves time by 100 ns. Under 256 ns the
// shift gives 0, and the floor of 1 keeps a waiting loop from standing still.
std::int64_t BenchClock::QueryPerformanceCounter() {
    // Time moves before the reading, so the read that ends a pause is the last step.
    const std::uint64_t step = std::max<std::uint64_t>(1, (now_ - pauseStart_) >> pauseStepShift_);
    now_ += step;
    paused_ += step;
    return static_cast<std::int64_t>(now_);
}

std::int32_t BenchClock::ProcessClockMs() { return static_cast<std::int32_t>(now_ / kNsPerMs); }
std::int64_t BenchClock::SteadyMs() { return static_cast<std::int64_t>(now_ / kNsPerMs); }

void BenchClock::Sleep(std::uint32_t milliseconds) {
    now_ += milliseconds * kNsPerMs;
    paused_ += milliseconds * kNsPerMs;
    // Reads after the sleep start again at 1 ns steps, however long it was.
    pauseStart_ = now_;
}

void BenchClock::SleepUntil(std::int64_t counter) {
    const auto until = static_cast<std::uint64_t>(counter);
    if (until <= now_) return;
    paused_ += until - now_;
    now_ = until;
}

void BenchClock::PassTime(std::uint64_t nanoseconds) {
    now_ += nanoseconds;
    pauseStart_ = now_;
}

}  // namespace tervane::bench
