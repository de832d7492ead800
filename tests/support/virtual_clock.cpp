// SPDX-License-Identifier: Apache-2.0
#include "support/virtual_clock.h"

namespace tervane::testing {

// Keeps time as a count of nanoseconds from zero and stands in as the process clock from
// construction to destruction.
VirtualClock::VirtualClock() : previous_(platform::InstallClock(this)) {}

VirtualClock::~VirtualClock() { platform::InstallClock(previous_ == &platform::RealClock() ? nullptr : previous_); }

std::int64_t VirtualClock::QueryPerformanceCounter() {
    ++counterReads_;
    // The read returns the time before its own step: 0 first, then 1000 by default.
    const std::uint64_t now = now_;
    now_ += readStep_;
    return static_cast<std::int64_t>(now);
}

std::int32_t VirtualClock::ProcessClockMs() { return static_cast<std::int32_t>(now_ / 1000000); }

void VirtualClock::Sleep(std::uint32_t milliseconds) {
    slept_ += milliseconds;
    now_ += static_cast<std::uint64_t>(milliseconds) * 1000000;
}

void VirtualClock::SleepUntil(std::int64_t counter) {
    const auto until = static_cast<std::uint64_t>(counter);
    // A target already reached neither turns time back nor counts as sleep.
    if (until <= now_) return;
    sleptNs_ += until - now_;
    now_ = until;
}

void VirtualClock::PassTime(std::uint64_t nanoseconds) { now_ += nanoseconds; }

}  // namespace tervane::testing
