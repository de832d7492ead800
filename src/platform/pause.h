// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a pause on a clock is waited out: asleep for all but its last stretch,
// then on the counter, offering the processor to others between readings. The
// sleep leaves the processor free; the counter makes the end exact, and a
// pause is never shorter than asked, however early or late the sleep wakes.

#include <cstdint>

#include "platform/clock.h"

namespace tervane::platform {

// The last stretch of a pause that is spun rather than slept: about as late
// as a sleep wakes on a busy host.
constexpr std::uint64_t kPauseSpinNs = 200000;

// How long to sleep of a pause with leftNs to go, on a clock whose sleeps may
// wake up to sleepGrainNs late beyond that stretch; 0 when it is all spun.
std::uint64_t PauseSleepNs(std::uint64_t leftNs, std::uint64_t sleepGrainNs);

// Waits until the clock's counter reads target or later; now is the reading
// taken just before, so a pause that is over already costs no further sleep.
void PauseUntil(ClockBackend& clock, std::int64_t now, std::int64_t target);
// The same on the installed clock.
void PauseUntil(std::int64_t now, std::int64_t target);

}  // namespace tervane::platform
