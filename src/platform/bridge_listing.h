// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridges a host has, as tervane-info --list shows them: each with the
// TERVANE_BRIDGE value that selects it and what identifies it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervane::platform {

struct ListedGpioChip {
    std::string name;  // gpiochipM, as in /dev
    std::optional<std::uint32_t> lines;
};

struct ListedBridge {
    std::string value;           // the exact TERVANE_BRIDGE value
    std::optional<bool> inUse;   // whether another run holds it; empty when that cannot be told
    // An interface of the bridge driver (Windows).
    std::string instanceId;
    std::string devicePath;
    // An I2C adapter (Linux). usbPort, serial and gpioChips are empty when there is none.
    std::string adapterName;
    std::string node;            // /dev/i2c-N
    std::string usbPort;
    std::string serial;
    std::vector<ListedGpioChip> gpioChips;  // those under the same USB device
};

// A listing tells whether a run holds a bridge by taking its lock for a
// moment. A run that finds its bridge's lock held waits this long for it
// before it calls the bridge in use, so that a listing made at the moment
// it starts cannot make it fail.
constexpr std::uint32_t kBridgeLockWaitMs = 200;

// The I2C adapters this host has (Linux); none where the bridge is a
// driver's interface. Opens none for writing.
std::vector<ListedBridge> ListHostAdapters();

}  // namespace tervane::platform
