#include "bridge/bridge_device.h"

#include <cstring>
#include <memory>
#include <new>

#include "console/output.h"
#include "platform/bridge_connection.h"

namespace tervane {
namespace {

using platform::kInvalidHandle;

bool g_bridgeOpened = false;

void CloseDevice(BridgeDevice* device);
int I2cWriteDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t count, const std::uint8_t* bytes);
int I2cReadDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t addressCount,
                  const std::uint8_t* addressBytes, std::uint32_t readCount, std::uint8_t* destination);
int SetOptionDevice(BridgeDevice* device, std::uint8_t option);
int GpioWriteDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
int GpioAuxDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

BridgeDevice g_bridge = {0,
                         &CloseDevice,
                         &I2cWriteDevice,
                         &I2cReadDevice,
                         &SetOptionDevice,
                         &GpioWriteDevice,
                         &GpioAuxDevice};

int Control(BridgeDevice* device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
            std::uint32_t outSize) {
    std::uint32_t returned = 0;
    return platform::DeviceIoControl(device->handle, code, in, inSize, out, outSize, &returned) ? 1 : 0;
}

void CloseDevice(BridgeDevice* device) {
    if (device != nullptr) {
        platform::CloseHandle(device->handle);
        device->handle = kInvalidHandle;
    }
    g_bridgeOpened = false;
}

int I2cWriteDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t count, const std::uint8_t* bytes) {
    if (device == nullptr || count > platform::kI2cMaxWriteBytes) return -1;
    std::uint8_t buffer[platform::kI2cWriteBufferSize] = {};
    buffer[0] = slave;
    buffer[1] = static_cast<std::uint8_t>(count);
    if (count > 0) std::memcpy(buffer + platform::kI2cWriteDataOffset, bytes, count);
    const int ok = Control(device, platform::kIoctlI2cWrite, buffer, sizeof buffer, buffer, sizeof buffer);
    if (!ok) Out("I2c write failed.\n");
    return ok;
}

int I2cReadDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t addressCount,
                  const std::uint8_t* addressBytes, std::uint32_t readCount, std::uint8_t* destination) {
    if (device == nullptr || addressCount > platform::kI2cMaxAddressBytes || readCount > platform::kI2cMaxReadBytes)
        return -1;
    std::uint8_t buffer[platform::kI2cReadBufferSize] = {};
    buffer[0] = slave;
    buffer[1] = static_cast<std::uint8_t>(addressCount);
    if (addressCount > 0) std::memcpy(buffer + platform::kI2cReadAddressOffset, addressBytes, addressCount);
    buffer[platform::kI2cReadCountOffset] = static_cast<std::uint8_t>(readCount);
    const int ok = Control(device, platform::kIoctlI2cRead, buffer, sizeof buffer, buffer, sizeof buffer);
    if (ok) {
        if (readCount > 0) std::memcpy(destination, buffer + platform::kI2cReadDataOffset, readCount);
    } else {
        Out("I2c read failed.\n");
    }
    return ok;
}

int SetOptionDevice(BridgeDevice* device, std::uint8_t option) {
    if (device == nullptr) return -1;
    std::uint8_t in = option != 0 ? 1 : 0;
    std::uint8_t out = 0;
    return Control(device, platform::kIoctlSetOption, &in, sizeof in, &out, sizeof out);
}

int Gpio(BridgeDevice* device, std::uint32_t code, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    if (device == nullptr) return -1;
    std::uint8_t in[platform::kGpioBufferSize] = {b0, b1, b2};
    return Control(device, code, in, sizeof in, nullptr, 0);
}

int GpioWriteDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    return Gpio(device, platform::kIoctlGpioWrite, b0, b1, b2);
}

int GpioAuxDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    return Gpio(device, platform::kIoctlGpioAux, b0, b1, b2);
}

bool EnumerateBridge(platform::DeviceInfoSet set, platform::DeviceInterfaceData* data) {
    *data = platform::DeviceInterfaceData{};
    data->cbSize = sizeof(platform::DeviceInterfaceData);
    return platform::SetupDiEnumDeviceInterfaces(set, &platform::kBridgeInterfaceClass, 0, data);
}

// Fetches the interface's path, growing the detail buffer as the driver asks.
// Leaves the buffer in *detail; false when no path could be had.
bool FetchDetail(platform::DeviceInfoSet set, platform::DeviceInterfaceData* data,
                 std::unique_ptr<std::uint8_t[]>* detail, std::uint32_t* detailSize) {
    for (;;) {
        if (*detail) {
            const std::uint32_t fixedSize = platform::kDetailDataFixedSize;
            std::memcpy(detail->get(), &fixedSize, sizeof fixedSize);
        }
        std::uint32_t required = 0;
        if (platform::SetupDiGetDeviceInterfaceDetailA(set, data, detail->get(), *detailSize, &required))
            return true;
        if (platform::DeviceLastError() != platform::kErrorInsufficientBuffer) return false;
        if (required <= *detailSize) return true;  // the driver asked for no more than we hold
        // The driver sees only the size it asked for. The buffer always holds
        // cbSize and a path, and one zero byte more, so however short or
        // unterminated the driver's answer, the path ends inside the buffer.
        const std::uint32_t storage =
            (required > platform::kDetailDevicePathOffset ? required : platform::kDetailDevicePathOffset) + 1;
        detail->reset(new (std::nothrow) std::uint8_t[storage]());
        if (!*detail) return false;
        *detailSize = required;
        if (!EnumerateBridge(set, data)) return false;
    }
}

}  // namespace

BridgeDevice* OpenBridge() {
    if (g_bridgeOpened) return &g_bridge;

    platform::Handle result = kInvalidHandle;
    const platform::DeviceInfoSet set = platform::SetupDiGetClassDevsA(
        nullptr, nullptr, platform::kDigcfPresent | platform::kDigcfAllClasses | platform::kDigcfDeviceInterface);
    if (set != platform::kInvalidDeviceInfoSet) {
        platform::DeviceInterfaceData data;
        if (EnumerateBridge(set, &data)) {
            std::unique_ptr<std::uint8_t[]> detail;
            std::uint32_t detailSize = 0;
            // Without a detail buffer there is no path to open: count it as not found.
            if (FetchDetail(set, &data, &detail, &detailSize) && detail) {
                const char* path = reinterpret_cast<const char*>(detail.get() + platform::kDetailDevicePathOffset);
                result = platform::CreateFileA(path, platform::kGenericRead,
                                               platform::kFileShareRead | platform::kFileShareWrite,
                                               platform::kOpenExisting, 0);
                g_bridgeOpened = true;
            }
        }
        platform::SetupDiDestroyDeviceInfoList(set);
    }
    g_bridge.handle = result;
    return &g_bridge;
}

bool BridgeOpened() { return g_bridgeOpened; }

}  // namespace tervane
