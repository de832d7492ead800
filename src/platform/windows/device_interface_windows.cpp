// SPDX-License-Identifier: Apache-2.0
// Device interfaces on Windows: the SetupAPI search for the bridge driver's
// interface and the driver calls on the handle it opens. TERVANE_BRIDGE=driver:SELECTOR
// chooses one of the driver's interfaces. When TERVANE_BRIDGE names another
// bridge, that one stands in for the driver installation instead, as on
// POSIX, so that the simulated board serves the Windows build too.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/device_interface.h"
#include "platform/single_bridge_interfaces.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setupapi.h>

namespace tervane::platform {
namespace {

// Our records are handed to SetupAPI as they are, so their layouts must be Windows'.
static_assert(sizeof(Guid) == sizeof(GUID));
// Data4 starts at byte 8 of a GUID, after one 4-byte and two 2-byte fields. Equal sizes alone
// would not show that the fields before it fill the same bytes.
static_assert(offsetof(Guid, Data4) == offsetof(GUID, Data4));
// SetupAPI checks the size field at the start of a record and refuses one it does not expect, so
// these sizes must agree in 32-bit and 64-bit builds alike.
static_assert(sizeof(DeviceInterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(sizeof(DeviceInfoData) == sizeof(SP_DEVINFO_DATA));
static_assert(offsetof(DeviceInfoData, DevInst) == offsetof(SP_DEVINFO_DATA, DevInst));
static_assert(offsetof(DeviceInfoData, Reserved) == offsetof(SP_DEVINFO_DATA, Reserved));
// WaitForSingleObject below hands back the system's result unconverted, so a comparison with our
// constants holds only while the values agree.
static_assert(kWaitObject0 == WAIT_OBJECT_0 && kWaitAbandoned == WAIT_ABANDONED && kWaitTimeout == WAIT_TIMEOUT &&
              kWaitFailed == WAIT_FAILED);
static_assert(offsetof(DeviceInterfaceData, InterfaceClassGuid) ==
              offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid));
static_assert(offsetof(DeviceInterfaceData, Flags) == offsetof(SP_DEVICE_INTERFACE_DATA, Flags));
static_assert(offsetof(DeviceInterfaceData, Reserved) == offsetof(SP_DEVICE_INTERFACE_DATA, Reserved));
// The detail record's size field takes the size of this fixed part, not of the whole buffer with
// the path: 8 in a 64-bit build, 5 in a 32-bit one, where the header packs to single bytes.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == kDetailDataFixedSize);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == kDetailDevicePathOffset);
static_assert(kDigcfPresent == DIGCF_PRESENT && kDigcfAllClasses == DIGCF_ALLCLASSES &&
              kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kGenericRead == GENERIC_READ && kFileShareRead == FILE_SHARE_READ &&
              kFileShareWrite == FILE_SHARE_WRITE && kOpenExisting == OPEN_EXISTING);
// Handles travel as integers; INVALID_HANDLE_VALUE is (HANDLE)-1, our kInvalidHandle.
static_assert(sizeof(Handle) == sizeof(HANDLE) && sizeof(DeviceInfoSet) == sizeof(HDEVINFO));

HANDLE ToHandle(Handle device) { return reinterpret_cast<HANDLE>(device); }
HDEVINFO ToSet(DeviceInfoSet set) { return reinterpret_cast<HDEVINFO>(set); }
const GUID* ToGuid(const Guid* guid) { return reinterpret_cast<const GUID*>(guid); }
// The cast copies nothing, so what SetupAPI fills in lands directly in the caller's record.
PSP_DEVICE_INTERFACE_DATA ToInterfaceData(DeviceInterfaceData* data) {
    return reinterpret_cast<PSP_DEVICE_INTERFACE_DATA>(data);
}

// Keeps no state: each method forwards to the system call of the same name. The leading :: is
// needed, since without it a method would call itself.
class SetupApiInterfaces : public DeviceInterfaceBackend {
public:
    // Failure comes back as kInvalidHandle, not 0. A set that was opened must be released with
    // SetupDiDestroyDeviceInfoList.
    DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator, std::uint32_t flags) override {
        return reinterpret_cast<DeviceInfoSet>(::SetupDiGetClassDevsA(ToGuid(classGuid), enumerator, nullptr, flags));
    }

    // The null device asks for interfaces of the whole set. Callers count memberIndex up from 0
    // until this returns false, with the size field of data set beforehand.
    bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid, std::uint32_t memberIndex,
                                     DeviceInterfaceData* data) override {
        return ::SetupDiEnumDeviceInterfaces(ToSet(set), nullptr, ToGuid(classGuid), memberIndex,
                                             ToInterfaceData(data)) != 0;
    }

    bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data, void* detail,
                                          std::uint32_t detailSize, std::uint32_t* requiredSize,
                                          DeviceInfoData* deviceInfo) override {
        // DWORD is unsigned long, a different type from std::uint32_t though equally wide, so the
        // count goes through a local instead of the caller's pointer.
        DWORD required = 0;
        const BOOL done = ::SetupDiGetDeviceInterfaceDetailA(
            ToSet(set), ToInterfaceData(data), static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail), detailSize,
            &required, reinterpret_cast<PSP_DEVINFO_DATA>(deviceInfo));
        // Stored on failure too: a first call with no buffer fails with kErrorInsufficientBuffer,
        // and this size is what the caller needs for the second.
        if (requiredSize) *requiredSize = required;
        return done != 0;
    }

    bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id, std::uint32_t idSize,
                                     std::uint32_t* requiredSize) override {
        DWORD required = 0;
        const BOOL done = ::SetupDiGetDeviceInstanceIdA(ToSet(set), reinterpret_cast<PSP_DEVINFO_DATA>(deviceInfo),
                                                        id, idSize, &required);
        // The size counts the terminating null, and is passed on even when the id did not fit.
        if (requiredSize) *requiredSize = required;
        return done != 0;
    }

    bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) override {
        return ::SetupDiDestroyDeviceInfoList(ToSet(set)) != 0;
    }

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t flags) override {
        return reinterpret_cast<Handle>(::CreateFileA(path, access, shareMode, nullptr, disposition, flags, nullptr));
    }

    bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) override {
        DWORD count = 0;
        // With a null OVERLAPPED the call returns once the request is done, and the system then
        // requires a place for the count. That is why count exists even when the caller passes no
        // returned.
        const BOOL done = ::DeviceIoControl(ToHandle(device), code, in, inSize, out, outSize, &count, nullptr);
        if (returned) *returned = count;
        return done != 0;
    }

    bool CloseHandle(Handle device) override { return ::CloseHandle(ToHandle(device)) != 0; }

    // Meaningful only straight after the failed call on the same thread, as another system call in
    // between may replace the code.
    std::uint32_t GetLastError() override { return ::GetLastError(); }

    // FALSE leaves the mutex unowned, so the caller must still wait for it. A name already in use
    // opens the existing mutex; failure gives 0, unlike CreateFileA's kInvalidHandle.
    Handle CreateMutexA(const char* name) override {
        return reinterpret_cast<Handle>(::CreateMutexA(nullptr, FALSE, name));
    }

    // kWaitAbandoned also makes the caller the owner of a mutex: its last owner ended without
    // releasing it.
    std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override {
        return ::WaitForSingleObject(ToHandle(object), milliseconds);
    }

    bool ReleaseMutex(Handle mutex) override { return ::ReleaseMutex(ToHandle(mutex)) != 0; }
};

constexpr char kDriverPrefix[] = "driver:";

// Read once and kept, so later changes to the environment have no effect. An unset variable and an
// empty one look the same.
const std::string& BridgeValue() {
    static const std::string value = [] {
        const char* text = std::getenv("TERVANE_BRIDGE");
        return std::string(text ? text : "");
    }();
    return value;
}

// The bridge that stands in for the driver installation; empty when the driver's interfaces serve.
const std::string& StandIn() {
    // The initialiser runs once per process, which keeps the notice below to a single line however
    // many callers ask.
    static const std::string standIn = [] {
        const std::string& value = BridgeValue();
        if (value.empty() || ChoosesBridgeDriver(value)) return std::string();
        // On Windows the variable is a test aid that a user may have left
        // set: said once, before the bridge is searched for and opened.
        const std::string line = "TERVANE_BRIDGE is set: using " + value + ", not the bridge driver\n";
        WriteStderr(line.data(), line.size());
        return value;
    }();
    return standIn;
}

}  // namespace

DeviceInterfaceBackend& RealDeviceInterfaces() {
    if (!StandIn().empty()) {
        static SingleBridgeInterfaces devices(StandIn());
        return devices;
    }
    static SetupApiInterfaces devices;
    return devices;
}

std::string ChosenBridgeInterface() {
    const std::string& value = BridgeValue();
    // sizeof counts the terminating null, so the prefix length is 8 - 1 = 7: "driver:2" gives "2".
    // A bare "driver:" gives an empty string, the same as no choice.
    return ChoosesBridgeDriver(value) ? value.substr(sizeof kDriverPrefix - 1) : std::string();
}

bool ChoosesBridgeDriver(const std::string& value) {
    // compare stops at the end of a shorter value, so "drv" or an empty string simply differs and
    // gives false. Case matters.
    return value.compare(0, sizeof kDriverPrefix - 1, kDriverPrefix) == 0;
}

bool HasBridgeDriver() { return StandIn().empty(); }

}  // namespace tervane::platform
