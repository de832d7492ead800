// SPDX-License-Identifier: Apache-2.0
// On POSIX there is no driver installation to enumerate: the one bridge
// present is the one that TERVANE_BRIDGE names, none when it is unset.

#include <cstdlib>

#include "platform/single_bridge_interfaces.h"

namespace tervane::platform {

DeviceInterfaceBackend& RealDeviceInterfaces() {
    static SingleBridgeInterfaces devices([] {
        const char* value = std::getenv("TERVANE_BRIDGE");
        return std::string(value ? value : "");
    }());
    return devices;
}

std::string ChosenBridgeInterface() { return {}; }

bool ChoosesBridgeDriver(const std::string&) { return false; }

bool HasBridgeDriver() { return false; }

}  // namespace tervane::platform
