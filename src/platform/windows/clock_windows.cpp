// SPDX-License-Identifier: Apache-2.0
// The clock on Windows: the performance counter, the C runtime's process
// clock, and sleeps on a high-resolution waitable timer where the system has
// one (Windows 10 1803 on), Sleep otherwise.

#include <cmath>
#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "platform/pause.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The documented value, for headers that predate it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tervane::platform {
namespace {

constexpr std::uint64_t kNsPer100Ns = 100;
constexpr std::uint64_t kNsPerMs = 1000000;
// The usual system tick, when the system does not say its own.
constexpr std::uint64_t kDefaultTickNs = 15625000;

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

// How late Sleep may wake: it ends on a system tick.
std::uint64_t TickNs() {
    static const std::uint64_t tick = [] {
        DWORD adjustment = 0;
        DWORD increment = 0;
        BOOL disabled = FALSE;
        if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return kDefaultTickNs;
        return static_cast<std::uint64_t>(increment) * kNsPer100Ns;
    }();
    return tick;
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
    void SleepNanoseconds(std::uint64_t nanoseconds) override {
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
        const std::uint64_t milliseconds = nanoseconds / kNsPerMs;
        if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds < INFINITE ? milliseconds : INFINITE - 1));
    }
    // A high-resolution timer wakes as a sleep does on POSIX; Sleep ends on the next tick.
    std::uint64_t SleepGrainNs() override { return HasHighResolutionTimer() ? 0 : TickNs(); }
    void PassTime(std::uint64_t nanoseconds) override {
        const std::int64_t now = Counter();
        // Rounded up: the wait is never shorter than the time it stands for.
        const auto ticks = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(nanoseconds) * static_cast<double>(Frequency()) / 1e9));
        PauseUntil(*this, now, now + ticks);
    }
    void YieldTimeSlice() override { ::SwitchToThread(); }
};

}  // namespace

ClockBackend& RealClock() {
    static WindowsClock clock;
    return clock;
}

}  // namespace tervane::platform
