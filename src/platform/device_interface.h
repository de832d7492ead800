// SPDX-License-Identifier: Apache-2.0
#pragma once
// The device-interface seam: SetupAPI enumeration of a device interface class,
// and CreateFileA, DeviceIoControl and CloseHandle on the interface found.
// Each call has the meaning of the Windows call it is named after.

#include <cstdint>
#include <string>

namespace tervane::platform {

using Handle = std::intptr_t;
using DeviceInfoSet = std::intptr_t;

constexpr Handle kInvalidHandle = -1;
constexpr DeviceInfoSet kInvalidDeviceInfoSet = -1;

struct Guid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// Same layout as SP_DEVICE_INTERFACE_DATA.
struct DeviceInterfaceData {
    std::uint32_t cbSize = 0;
    Guid InterfaceClassGuid;
    std::uint32_t Flags = 0;
    std::uintptr_t Reserved = 0;
};

// Same layout as SP_DEVINFO_DATA: the device that an interface belongs to.
struct DeviceInfoData {
    std::uint32_t cbSize = 0;
    Guid ClassGuid;
    std::uint32_t DevInst = 0;
    std::uintptr_t Reserved = 0;
};

// SP_DEVICE_INTERFACE_DETAIL_DATA_A: a DWORD cbSize, then DevicePath from
// offset 4. Its fixed size is 5 in a 32-bit process and 8 in a 64-bit one.
constexpr std::uint32_t kDetailDevicePathOffset = 4;
constexpr std::uint32_t kDetailDataFixedSize = sizeof(void*) == 8 ? 8 : 5;

constexpr std::uint32_t kDigcfPresent = 0x02;
constexpr std::uint32_t kDigcfAllClasses = 0x04;
constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// CreateFileA: another run holds the device.
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileShareWrite = 0x2;
constexpr std::uint32_t kOpenExisting = 3;
// A device instance ID is at most 200 characters (MAX_DEVICE_ID_LEN), then its terminator.
constexpr std::uint32_t kMaxDeviceIdBytes = 201;
constexpr std::uint32_t kWaitObject0 = 0x0;
constexpr std::uint32_t kWaitAbandoned = 0x80;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

class DeviceInterfaceBackend {
public:
    virtual ~DeviceInterfaceBackend() = default;
    virtual DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator,
                                               std::uint32_t flags) = 0;
    virtual bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid,
                                             std::uint32_t memberIndex,
                                             DeviceInterfaceData* data) = 0;
    virtual bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data,
                                                  void* detail, std::uint32_t detailSize,
                                                  std::uint32_t* requiredSize, DeviceInfoData* deviceInfo) = 0;
    virtual bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id,
                                             std::uint32_t idSize, std::uint32_t* requiredSize) = 0;
    virtual bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) = 0;
    virtual Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t disposition, std::uint32_t flags) = 0;
    // in and out may be the same buffer.
    virtual bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize, std::uint32_t* returned) = 0;
    virtual bool CloseHandle(Handle device) = 0;
    virtual std::uint32_t GetLastError() = 0;
    // A named mutex, not owned on creation, with default security; 0 on failure.
    virtual Handle CreateMutexA(const char* name) = 0;
    virtual std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) = 0;
    virtual bool ReleaseMutex(Handle mutex) = 0;
    // The line this backend said on standard error about its last failure,
    // without its line end; empty when it said none. Lets a run record why
    // it found no bridge without saying it again.
    virtual std::string LastErrorLine() { return {}; }
};

DeviceInterfaceBackend& RealDeviceInterfaces();
DeviceInterfaceBackend* InstallDeviceInterfaces(DeviceInterfaceBackend* devices);

DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator, std::uint32_t flags);
bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid, std::uint32_t memberIndex,
                                 DeviceInterfaceData* data);
bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data, void* detail,
                                      std::uint32_t detailSize, std::uint32_t* requiredSize,
                                      DeviceInfoData* deviceInfo);
bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id, std::uint32_t idSize,
                                 std::uint32_t* requiredSize);
bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set);
Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t flags);
bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned);
bool CloseHandle(Handle device);
std::uint32_t DeviceLastError();
Handle CreateMutexA(const char* name);
std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds);
bool ReleaseMutex(Handle mutex);
std::string DeviceLastErrorLine();

// The bridge interface that the user chose by its device instance ID or
// device path (TERVANE_BRIDGE=driver:SELECTOR on Windows); empty when the
// first interface of the class is the bridge.
std::string ChosenBridgeInterface();
// True for a TERVANE_BRIDGE value that chooses one of the driver's
// interfaces (driver:SELECTOR, Windows), which no bridge backend opens.
bool ChoosesBridgeDriver(const std::string& value);
// True when this host's bridges are the driver's interfaces (Windows, with no
// other bridge standing in for the driver).
bool HasBridgeDriver();

}  // namespace tervane::platform
