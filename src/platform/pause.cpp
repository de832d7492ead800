// SPDX-License-Identifier: Apache-2.0
#include "platform/pause.h"

namespace tervane::platform {
namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;

std::uint64_t TicksToNs(std::uint64_t ticks, std::uint64_t frequency) {
    // In two parts, so that a long pause on a fast counter cannot overflow.
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

}  // namespace

std::uint64_t PauseSleepNs(std::uint64_t leftNs, std::uint64_t sleepGrainNs) {
    const std::uint64_t margin = kPauseSpinNs + sleepGrainNs;
    return leftNs > margin ? leftNs - margin : 0;
}

void PauseUntil(ClockBackend& clock, std::int64_t now, std::int64_t target) {
    if (now >= target) return;
    const auto frequency = static_cast<std::uint64_t>(clock.QueryPerformanceFrequency());
    const std::uint64_t sleepNs =
        PauseSleepNs(TicksToNs(static_cast<std::uint64_t>(target - now), frequency), clock.SleepGrainNs());
    if (sleepNs > 0) clock.SleepNanoseconds(sleepNs);
    while (clock.QueryPerformanceCounter() < target) clock.YieldTimeSlice();
}

}  // namespace tervane::platform
