// SPDX-License-Identifier: Apache-2.0
#pragma once
// I2C adapters as sysfs shows them, each with the USB device it hangs under
// and that device's GPIO chips. Adapter and chip numbers change between
// boots; a USB port path and a serial number do not, so a bridge can be
// chosen by them:
//
//   usb=PORT[,reset=LINE]     the adapter under the USB device at PORT (1-2.3)
//   serial=SERIAL[,reset=LINE] the adapter under the USB device with that serial
//
// LINE is a line of the GPIO chip under the same USB device. All paths are
// read below root: "" for the real /sys, a temporary tree in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_listing.h"
#include "platform/posix/i2c_bridge.h"

namespace tervane::platform {

struct SysfsAdapter {
    std::string name;  // i2c-N, as in /dev
    std::string adapterName;
    std::string usbDevice;  // the USB device's directory; empty when not on USB
    std::string usbPort;    // bus-port path, as 1-2.3
    std::string serial;
    std::vector<ListedGpioChip> chips;  // those under the same USB device
};

// Every adapter, in the order of its number.
std::vector<SysfsAdapter> ScanI2cAdapters(const std::string& root);

// True when the part after "i2c:" chooses the adapter through sysfs.
bool IsSysfsSelector(const std::string& value);

// Whether a selector is well formed (its key's value, its reset= line),
// without looking for the adapter.
bool CheckSysfsSelector(const std::string& selector, std::string* error);

// Turns a selector into the value the i2c backend opens
// ("/dev/i2c-N[,reset=gpiochipM:LINE]"). On failure says why in *error.
bool ResolveSysfsSelector(const std::string& selector, const std::string& root, std::string* value,
                          std::string* error);

// The adapters as tervane-info lists them; whether another run holds each is
// found by locking its node, opened read-only, and letting go at once.
std::vector<ListedBridge> ListI2cAdapters(const std::string& root, I2cSystem& system);

// Where sysfs is read from: "" (the real one) unless a test installed a
// tree. Returns the root in use before.
const std::string& SysfsRoot();
std::string InstallSysfsRoot(std::string root);

}  // namespace tervane::platform
