// SPDX-License-Identifier: Apache-2.0
// The clock on Windows: the performance counter, the C runtime's process
// clock and Sleep.

#include <algorithm>
#include <ctime>

#include "platform/clock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

std::int64_t Counter() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::int64_t Frequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

class WindowsClock : public ClockBackend {
public:
    std::int64_t QueryPerformanceCounter() override { return Counter(); }
    std::int64_t QueryPerformanceFrequency() override { return Frequency(); }
    std::int32_t ProcessClockMs() override {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC);
    }
    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
    void PassTime(std::uint64_t nanoseconds) override {
        // Sleep is only as fine as the system tick (often 15.6 ms), so it
        // covers a long wait only up to a margin; the counter ends it, read
        // between offers of the processor to whoever else is ready.
        constexpr double kSleepMarginMs = 20;
        constexpr double kLongestSleepMs = 60000;
        const double ticksPerMs = static_cast<double>(Frequency()) / 1000;
        const std::int64_t until =
            Counter() + static_cast<std::int64_t>(static_cast<double>(nanoseconds) * ticksPerMs / 1e6);
        for (std::int64_t left = until - Counter(); left > 0; left = until - Counter()) {
            const double leftMs = static_cast<double>(left) / ticksPerMs;
            if (leftMs > kSleepMarginMs)
                ::Sleep(static_cast<DWORD>(std::min(leftMs - kSleepMarginMs, kLongestSleepMs)));
            else
                ::SwitchToThread();  // a margin as long as most transfers: other boards get the core
        }
    }
    void YieldTimeSlice() override { ::SwitchToThread(); }
};

}  // namespace

ClockBackend& RealClock() {
    static WindowsClock clock;
    return clock;
}

}  // namespace tervane::platform
