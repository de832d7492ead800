// SPDX-License-Identifier: Apache-2.0
// The clock on Windows: the performance counter, the C runtime's process
// clock, and sleeps on a high-resolution waitable timer where the system has
// one (Windows 10 1803 on), Sleep at a 1 ms timer period otherwise.

#include <cmath>
#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "platform/pause.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <timeapi.h>

// The documented value, for headers that predate it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tervane::platform {
namespace {

constexpr std::uint64_t kNsPer100Ns = 100;
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint64_t kNsPerSecond = 1000000000;
// The timer period asked for where Sleep is all there is.
constexpr UINT kTimerPeriodMs = 1;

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

HANDLE MakeHighResolutionTimer() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

bool HasHighResolutionTimer() {
    static const bool has = [] {
        const HANDLE timer = MakeHighResolutionTimer();
        if (timer == nullptr) return false;
        ::CloseHandle(timer);
        return true;
    }();
    return has;
}

// One timer for each thread that sleeps, since a timer set again by another
// thread would cut a wait short; closed when the thread ends.
class ThreadTimer {
public:
    ThreadTimer() : handle_(MakeHighResolutionTimer()) {}
    ~ThreadTimer() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Sleep ends on a tick of the system timer: 1 ms once asked for, for the
// whole process, the first time a pause sleeps that way.
void SleepAtFineTimerPeriod(DWORD milliseconds) {
    [[maybe_unused]] static const bool finePeriod = ::timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR;
    ::Sleep(milliseconds);
}

class WindowsClock : public ClockBackend {
public:
    std::int64_t QueryPerformanceCounter() override { return Counter(); }
    std::int64_t QueryPerformanceFrequency() override { return Frequency(); }
    std::int32_t ProcessClockMs() override {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC);
    }
    std::int64_t SteadyMs() override {
        const std::int64_t counter = Counter(), frequency = Frequency();
        return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
    }
    std::int64_t WallClockMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
    // The timer is set relative to now, which comes to the same moment on
    // the counter.
    void SleepUntil(std::int64_t counter) override {
        const std::int64_t left = counter - Counter();
        if (left <= 0) return;
        const auto ticks = static_cast<std::uint64_t>(left);
        const auto frequency = static_cast<std::uint64_t>(Frequency());
        const std::uint64_t nanoseconds = ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
        if (HasHighResolutionTimer()) {
            thread_local const ThreadTimer timer;
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>(nanoseconds / kNsPer100Ns);  // negative: relative, in 100 ns
            if (timer.get() != nullptr && due.QuadPart < 0 &&
                ::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
                ::WaitForSingleObject(timer.get(), INFINITE);
                return;
            }
        }
        // Whole milliseconds, never past the moment; under one, the processor is offered once.
        const std::uint64_t milliseconds = nanoseconds / kNsPerMs;
        SleepAtFineTimerPeriod(static_cast<DWORD>(milliseconds < INFINITE ? milliseconds : INFINITE - 1));
    }
    // Sleep wakes on the tick after the one it is due in.
    std::uint64_t SleepTickNs() override {
        return HasHighResolutionTimer() ? ClockBackend::SleepTickNs() : 2 * kTimerPeriodMs * kNsPerMs;
    }
    void PassTime(std::uint64_t nanoseconds) override {
        const std::int64_t now = Counter();
        // Rounded up: the wait is never shorter than the time it stands for.
        const auto ticks = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(nanoseconds) * static_cast<double>(Frequency()) / 1e9));
        PauseUntil(*this, ThisThreadsOvershoots(), now, now + ticks);
    }
    void YieldTimeSlice() override { ::SwitchToThread(); }
};

}  // namespace

ClockBackend& RealClock() {
    static WindowsClock clock;
    return clock;
}

}  // namespace tervane::platform
