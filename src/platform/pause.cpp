// SPDX-License-Identifier: Apache-2.0
#include "platform/pause.h"

#include <algorithm>
#include <atomic>

namespace tervane::platform {
namespace {

// Turns clock readings into a wait that sleeps first and spins at the end, and learns from each
// sleep how early the next must stop. PauseUntil gets its margin from PauseMarginNs, and each
// wake-up goes back through NoteSleepOvershoot into the same record. Margins are worked out in
// nanoseconds but compared in counter ticks, so both conversions sit on that path.
constexpr std::uint64_t kNsPerSecond = 1000000000;

std::uint64_t TicksToNs(std::uint64_t ticks, std::uint64_t frequency) {
    // In two parts, so that a long pause on a fast counter cannot overflow.
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

// Rounded up: a margin is never less than it stands for.
std::uint64_t NsToTicks(std::uint64_t ns, std::uint64_t frequency) {
    // At 10 MHz, 20050 ns is 200.5 ticks and gives 201.
    return ns / kNsPerSecond * frequency + (ns % kNsPerSecond * frequency + kNsPerSecond - 1) / kNsPerSecond;
}

// A generation number: raising it makes each thread drop its own record at its next lookup, since
// no thread can reach another's thread_local. Relaxed order is enough because no other data is
// published through it.
std::atomic<std::uint64_t> g_clockChanges{0};

struct ThreadOvershoots {
    std::uint64_t clockChanges = 0;
    SleepOvershoots overshoots;
};

}  // namespace

void NoteSleepOvershoot(SleepOvershoots& overshoots, std::uint64_t ns) {
    // A ring: the 33rd overshoot overwrites slot 0.
    overshoots.ns[overshoots.seen % kOvershootsKept] = ns;
    ++overshoots.seen;
    overshoots.unslept = 0;
}

std::uint64_t PauseMarginNs(const SleepOvershoots& overshoots, std::uint64_t tickNs) {
    const std::size_t kept = std::min(overshoots.seen, kOvershootsKept);
    std::uint64_t margin = kPauseMarginFloorNs;
    if (kept > 0) {
        // A copy, because nth_element reorders and the ring must keep its order of arrival.
        std::array<std::uint64_t, kOvershootsKept> sorted = overshoots.ns;
        // The percentile's rank rounded up, less one: 32 kept gives index 28, 1 kept gives index
        // 0.
        const auto at = sorted.begin() + static_cast<std::ptrdiff_t>((kept * kOvershootPercentile + 99) / 100 - 1);
        std::nth_element(sorted.begin(), at, sorted.begin() + static_cast<std::ptrdiff_t>(kept));
        const std::uint64_t late = std::min(*at, tickNs);  // more would be capped anyway, and cannot overflow
        margin = std::max(margin, late + kPauseMarginSlackNs);
    }
    return std::min(margin, tickNs);
}

SleepOvershoots& ThisThreadsOvershoots() {
    thread_local ThreadOvershoots mine;
    const std::uint64_t changes = g_clockChanges.load(std::memory_order_relaxed);
    if (mine.clockChanges != changes) mine = ThreadOvershoots{changes, {}};
    return mine.overshoots;
}

void ForgetSleepOvershoots() { g_clockChanges.fetch_add(1, std::memory_order_relaxed); }

void PauseUntil(ClockBackend& clock, SleepOvershoots& overshoots, std::int64_t now, std::int64_t target) {
    if (now >= target) return;
    const auto frequency = static_cast<std::uint64_t>(clock.QueryPerformanceFrequency());
    const std::uint64_t tickNs = clock.SleepTickNs();
    auto margin = static_cast<std::int64_t>(NsToTicks(PauseMarginNs(overshoots, tickNs), frequency));
    const auto unlearned = static_cast<std::int64_t>(NsToTicks(PauseMarginNs(SleepOvershoots{}, tickNs), frequency));
    // The order of the tests matters: unslept grows only for a pause that the learned margin
    // swallows but the unlearned one would have slept.
    if (target - now <= margin && target - now > unlearned && ++overshoots.unslept >= kOvershootsKept) {
        overshoots = SleepOvershoots{};
        margin = unlearned;
    }
    // Asleep again after a wake-up so early that more than the margin is left.
    while (target - now > margin) {
        const std::int64_t wake = target - margin;
        clock.SleepUntil(wake);
        now = clock.QueryPerformanceCounter();
        // An early wake-up counts as 0; the unsigned difference would otherwise wrap.
        NoteSleepOvershoot(overshoots, now > wake ? TicksToNs(static_cast<std::uint64_t>(now - wake), frequency) : 0);
    }
    while (now < target) {
        clock.YieldTimeSlice();
        now = clock.QueryPerformanceCounter();
    }
}

}  // namespace tervane::platform
