// SPDX-License-Identifier: Apache-2.0
#pragma once
// The USB-to-I2C bridge: found through its driver's device interface class,
// and reached only through the six operations of one BridgeDevice record.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_interface.h"

namespace tervane {

// The option byte the tool sets right after the open.
constexpr std::uint8_t kBridgeOptionOn = 1;

// The DSP's reset line: GPIO bytes (command, line mask, level).
constexpr std::uint8_t kGpioResetCommand = 0x03;
constexpr std::uint8_t kGpioResetLine = 0x10;
constexpr std::uint8_t kGpioLevelHigh = 0x10;
constexpr std::uint8_t kGpioLevelLow = 0x00;

struct BridgeDevice {
    platform::Handle handle;
    void (*Close)(BridgeDevice* device);
    int (*I2cWrite)(BridgeDevice* device, std::uint8_t slave, std::uint32_t count, const std::uint8_t* bytes);
    int (*I2cRead)(BridgeDevice* device, std::uint8_t slave, std::uint32_t addressCount,
                   const std::uint8_t* addressBytes, std::uint32_t readCount, std::uint8_t* destination);
    int (*SetOption)(BridgeDevice* device, std::uint8_t option);
    int (*GpioWrite)(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
    int (*GpioAux)(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
};

// Finds and opens the bridge, unless an earlier call already reached
// CreateFileA. Never null; its handle tells whether a bridge is open.
// The bridge is the interface the platform says the user chose, or member
// index 0 of the class when none was chosen.
BridgeDevice* OpenBridge();

// OpenBridge with the interface chosen by selector: the one whose device
// instance ID or device path equals it, case ignored. An empty selector
// takes member index 0.
BridgeDevice* OpenChosenBridge(const std::string& selector);

// One interface of the bridge driver's class.
struct DriverInterface {
    std::string instanceId;
    std::string devicePath;
};

// Every interface of the class whose path and instance ID can be had, in
// enumeration order. Opens none.
std::vector<DriverInterface> ListDriverInterfaces();

// Whether the last OpenBridge found the bridge held by another run, as
// opposed to missing.
bool BridgeInUse();

// Set once OpenBridge has called CreateFileA, cleared by Close.
bool BridgeOpened();

// Why the last OpenBridge found no bridge to open, as the line it said on
// standard error ("TERVANE_BRIDGE: ... is in use by another run"); empty when
// it opened one, said nothing, or has been closed since.
const std::string& BridgeOpenFailure();

}  // namespace tervane
