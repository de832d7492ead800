// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a pause on a clock is waited out: asleep to a moment a margin before
// its end, then on the counter, offering the processor to others between
// readings. The sleep leaves the processor free; the counter makes the end
// exact, and a pause is never shorter than asked, however early or late the
// sleep wakes. The margin is what this host's sleeps have been seen to
// overshoot, so a quiet host spins a few microseconds and a busy one more.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace tervane::platform {

// The least margin: below it the spin costs little and a sleep's wake-up
// alone would often reach past the end.
constexpr std::uint64_t kPauseMarginFloorNs = 20000;
// Added to what the sleeps overshot, for the wake-up that is a little later still.
constexpr std::uint64_t kPauseMarginSlackNs = 5000;
// How many of the latest sleeps the margin is learned from.
constexpr std::size_t kOvershootsKept = 32;
// The share of them (in per cent) that the margin covers.
constexpr std::size_t kOvershootPercentile = 90;

// How late the latest sleeps woke past the moment they were set to.
struct SleepOvershoots {
    std::array<std::uint64_t, kOvershootsKept> ns{};
    std::size_t seen = 0;  // all sleeps noted; the latest kOvershootsKept are kept
    // Pauses since the latest sleep that were spun whole only because of
    // what was learned: a margin that covers whole pauses is never slept
    // again, so it could not learn that the sleeps have become punctual.
    std::size_t unslept = 0;
};

void NoteSleepOvershoot(SleepOvershoots& overshoots, std::uint64_t ns);

// The stretch before a pause's end that is spun rather than slept: a high
// percentile of the overshoots kept, plus a little, at least the floor and
// at most tickNs.
std::uint64_t PauseMarginNs(const SleepOvershoots& overshoots, std::uint64_t tickNs);

// The calling thread's overshoots on the installed clock; forgotten when
// another clock is installed, since they describe that clock's sleeps.
SleepOvershoots& ThisThreadsOvershoots();
void ForgetSleepOvershoots();

// Waits until the clock's counter reads target or later, learning from its
// sleeps as it goes; now is the reading taken just before, so a pause that
// is over already costs no further sleep. After kOvershootsKept pauses spun
// whole for a learned margin, what was learned is forgotten and the next
// one sleeps again: a burst of late wake-ups costs a spin for a while, not
// for the rest of the run.
void PauseUntil(ClockBackend& clock, SleepOvershoots& overshoots, std::int64_t now, std::int64_t target);
// The same on the installed clock, with this thread's overshoots.
void PauseUntil(std::int64_t now, std::int64_t target);

}  // namespace tervane::platform
