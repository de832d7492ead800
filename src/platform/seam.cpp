// SPDX-License-Identifier: Apache-2.0
// Which backend each seam uses: the real one unless a test installed another.

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/device_interface.h"
#include "platform/directory.h"
#include "platform/pause.h"

namespace tervane::platform {
namespace {

// Forwards the platform's console, clock, directory and device functions to four separately
// replaceable backends. Each kind has its own pointer, where null stands for the real backend, and
// a small accessor tests it on every call. The install functions exchange a pointer and return the
// backend that was in effect. The pointers are plain globals with no lock, so a swap belongs at a
// moment when no other thread is calling through them.
ConsoleBackend* g_console = nullptr;
ClockBackend* g_clock = nullptr;
DirectoryBackend* g_directory = nullptr;
DeviceInterfaceBackend* g_devices = nullptr;

// Takes the slot by reference to the pointer, so the caller's global itself changes. It returns
// the raw old value, null included; turning null into the real backend is left to the install
// functions.
template <typename T>
T* Swap(T*& slot, T* next) {
    T* previous = slot;
    slot = next;
    return previous;
}

// The real backend's function is called only while the slot is null, so with a replacement
// installed these calls do not touch it.
ConsoleBackend& Console() { return g_console ? *g_console : RealConsole(); }
ClockBackend& Clock() { return g_clock ? *g_clock : RealClock(); }
DirectoryBackend& Directory() { return g_directory ? *g_directory : RealDirectory(); }
DeviceInterfaceBackend& Devices() { return g_devices ? *g_devices : RealDeviceInterfaces(); }

}  // namespace

ConsoleBackend* InstallConsole(ConsoleBackend* console) {
    ConsoleBackend* previous = Swap(g_console, console);
    // Example: with nothing installed, installing a fake returns the real console. Passing that
    // back stores its address rather than null, which selects the same backend.
    return previous ? previous : &RealConsole();
}
ClockBackend* InstallClock(ClockBackend* clock) {
    // PauseUntil works with overshoots kept per thread, and those gathered under one clock do not
    // describe another. They are dropped on every install, also when null brings the real clock
    // back.
    ForgetSleepOvershoots();
    ClockBackend* previous = Swap(g_clock, clock);
    return previous ? previous : &RealClock();
}
DirectoryBackend* InstallDirectory(DirectoryBackend* directory) {
    DirectoryBackend* previous = Swap(g_directory, directory);
    return previous ? previous : &RealDirectory();
}
DeviceInterfaceBackend* InstallDeviceInterfaces(DeviceInterfaceBackend* devices) {
    DeviceInterfaceBackend* previous = Swap(g_devices, devices);
    return previous ? previous : &RealDeviceInterfaces();
}

// The handle comes from the console in use now, while the calls below pass it to whichever is in
// use then. Fetch it again after InstallConsole.
ConsoleHandle GetStdOutputHandle() { return Console().GetStdOutputHandle(); }
bool GetConsoleScreenBufferInfo(ConsoleHandle console, ScreenBufferInfo* info) {
    return Console().GetScreenBufferInfo(console, info);
}
bool SetConsoleCursorPosition(ConsoleHandle console, Coord position) {
    return Console().SetCursorPosition(console, position);
}
bool SetConsoleTextAttribute(ConsoleHandle console, std::uint16_t attribute) {
    return Console().SetTextAttribute(console, attribute);
}
bool WriteConsoleOutputCharacter(ConsoleHandle console, const char* text, std::size_t size, Coord position) {
    return Console().WriteOutputCharacter(console, text, size, position);
}
void PutConsoleChar(char c) { Console().PutConsoleChar(c); }
void WriteStdout(const char* data, std::size_t size) { Console().WriteStdout(data, size); }
void WriteStderr(const char* data, std::size_t size) { Console().WriteStderr(data, size); }
bool FlushStdout() { return Console().FlushStdout(); }
int ReadStdinChar() { return Console().ReadStdinChar(); }

// Ticks mean something only against the frequency of the same clock: a difference of 5,000 at
// 10,000,000 ticks per second is 500 microseconds. Readings from before and after InstallClock
// cannot be subtracted.
std::int64_t QueryPerformanceCounter() { return Clock().QueryPerformanceCounter(); }
std::int64_t QueryPerformanceFrequency() { return Clock().QueryPerformanceFrequency(); }
std::int32_t ProcessClockMs() { return Clock().ProcessClockMs(); }
std::int64_t SteadyMs() { return Clock().SteadyMs(); }
std::int64_t WallClockMs() { return Clock().WallClockMs(); }
void Sleep(std::uint32_t milliseconds) { Clock().Sleep(milliseconds); }
void PassTime(std::uint64_t nanoseconds) { Clock().PassTime(nanoseconds); }
void YieldTimeSlice() { Clock().YieldTimeSlice(); }
void PauseUntil(std::int64_t now, std::int64_t target) {
    // The longer overload does the waiting; its argument count keeps this from calling itself. It
    // gets the clock in use and the calling thread's own overshoots, so callers need to handle
    // neither.
    PauseUntil(Clock(), ThisThreadsOvershoots(), now, target);
}

std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer) {
    return Directory().GetCurrentDirectoryW(bufferChars, buffer);
}
// The find handle belongs to the directory backend that returned it; FindNextFileW and FindClose
// have to reach that same backend, so do not swap during a listing.
FindHandle FindFirstFileW(const WideChar* pattern, FindData* data) {
    return Directory().FindFirstFileW(pattern, data);
}
bool FindNextFileW(FindHandle find, FindData* data) { return Directory().FindNextFileW(find, data); }
bool FindClose(FindHandle find) { return Directory().FindClose(find); }
// Directory and device failures are asked of different backends. After a failed find call use this
// one; DeviceLastError would answer for the device side.
std::uint32_t DirectoryLastError() { return Directory().GetLastError(); }
int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes) {
    return Directory().WideCharToMultiByteAcp(text, textChars, out, outBytes);
}

// First step of the way to a device: the set is enumerated, each interface yields its path through
// the detail call, and CreateFileA opens that path. The set and the handles stay with one backend
// throughout.
DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator, std::uint32_t flags) {
    return Devices().SetupDiGetClassDevsA(classGuid, enumerator, flags);
}
bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid, std::uint32_t memberIndex,
                                 DeviceInterfaceData* data) {
    return Devices().SetupDiEnumDeviceInterfaces(set, classGuid, memberIndex, data);
}
bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data, void* detail,
                                      std::uint32_t detailSize, std::uint32_t* requiredSize,
                                      DeviceInfoData* deviceInfo) {
    return Devices().SetupDiGetDeviceInterfaceDetailA(set, data, detail, detailSize, requiredSize, deviceInfo);
}
bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id, std::uint32_t idSize,
                                 std::uint32_t* requiredSize) {
    return Devices().SetupDiGetDeviceInstanceIdA(set, deviceInfo, id, idSize, requiredSize);
}
bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) { return Devices().SetupDiDestroyDeviceInfoList(set); }
Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t flags) {
    return Devices().CreateFileA(path, access, shareMode, disposition, flags);
}
bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned) {
    return Devices().DeviceIoControl(device, code, in, inSize, out, outSize, returned);
}
// Takes both device handles and mutex handles, so a backend must be able to tell its own two kinds
// apart.
bool CloseHandle(Handle device) { return Devices().CloseHandle(device); }
std::uint32_t DeviceLastError() { return Devices().GetLastError(); }
Handle CreateMutexA(const char* name) { return Devices().CreateMutexA(name); }
std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
    return Devices().WaitForSingleObject(object, milliseconds);
}
bool ReleaseMutex(Handle mutex) { return Devices().ReleaseMutex(mutex); }
std::string DeviceLastErrorLine() { return Devices().LastErrorLine(); }

}  // namespace tervane::platform
