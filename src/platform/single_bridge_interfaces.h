// SPDX-License-Identifier: Apache-2.0
#pragma once
// Device interfaces that present at most one bridge: the one a bridge value
// (TERVANE_BRIDGE) names. Its interface path is the value itself, and opening
// that path opens the bridge; the value is its device instance ID too. The
// bridges it opens take themselves for their run as they open (a lock on the
// i2c-dev node or the flash file), so its named locks are always free. This
// stands in for the Windows driver
// installation wherever there is none (POSIX, the simulated board, tests).

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/bridge_connection.h"
#include "platform/device_interface.h"

namespace tervane::platform {

class SingleBridgeInterfaces : public DeviceInterfaceBackend {
public:
    using Opener = std::unique_ptr<BridgeConnection> (*)(const std::string& value, std::string* error);
    using Recogniser = bool (*)(const std::string& value);

    // An empty value presents no interface. A value that the recogniser
    // refuses presents none either, and says so on standard error.
    SingleBridgeInterfaces(std::string value, Opener open = &OpenBridgeConnection,
                           Recogniser recognise = &IsKnownBridge);

    DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator,
                                       std::uint32_t flags) override;
    bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid, std::uint32_t memberIndex,
                                     DeviceInterfaceData* data) override;
    bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data, void* detail,
                                          std::uint32_t detailSize, std::uint32_t* requiredSize,
                                          DeviceInfoData* deviceInfo) override;
    bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id, std::uint32_t idSize,
                                     std::uint32_t* requiredSize) override;
    bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) override;
    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t disposition, std::uint32_t flags) override;
    bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) override;
    bool CloseHandle(Handle device) override;
    std::uint32_t GetLastError() override;
    Handle CreateMutexA(const char* name) override;
    std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override;
    bool ReleaseMutex(Handle mutex) override;
    std::string LastErrorLine() override;

private:
    // Says on standard error what was wrong with the value, and keeps it.
    void Report(const std::string& what);

    std::string value_;
    Opener open_;
    Recogniser recognise_;
    std::uint32_t lastError_ = 0;
    std::string lastErrorLine_;
    Handle nextHandle_ = 0x100;
    std::map<Handle, std::unique_ptr<BridgeConnection>> open_connections_;
    std::set<Handle> mutexes_;
};

}  // namespace tervane::platform
