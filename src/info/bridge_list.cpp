// SPDX-License-Identifier: Apache-2.0
#include "info/bridge_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/bridge_device.h"
#include "bridge/bridge_lock.h"
#include "platform/device_interface.h"
#include "text/json_text.h"

namespace tervane {
namespace {

using Json = nlohmann::ordered_json;
using platform::ListedBridge;

constexpr char kDriverPrefix[] = "driver:";

bool IsDriverInterface(const ListedBridge& bridge) { return !bridge.devicePath.empty(); }

std::string Holder(const std::optional<bool>& inUse) {
    if (!inUse) return "in use: cannot tell";
    return *inUse ? "in use by another run" : "free";
}

std::string Chip(const platform::ListedGpioChip& chip) {
    return chip.name + (chip.lines ? " (" + std::to_string(*chip.lines) + " lines)" : "");
}

// The chips under the bridge's USB device. reset=LINE finds the chip only
// when there is one; with several the value must name the chip.
std::string Chips(const ListedBridge& bridge) {
    const std::vector<platform::ListedGpioChip>& chips = bridge.gpioChips;
    if (chips.empty()) return "no GPIO chip";
    if (chips.size() == 1) return Chip(chips.front());
    std::string text = "GPIO chips " + Chip(chips.front());
    for (std::size_t i = 1; i < chips.size(); ++i) text += (i + 1 == chips.size() ? " and " : ", ") + Chip(chips[i]);
    return text + ", reset= needs one (i2c:" + bridge.node + ",reset=CHIP:LINE)";
}

std::string Identity(const ListedBridge& bridge) {
    if (IsDriverInterface(bridge))
        return "instance ID " + bridge.instanceId + ", device path " + bridge.devicePath;
    std::string text = (bridge.adapterName.empty() ? "" : bridge.adapterName + ", ") + bridge.node;
    if (bridge.usbPort.empty()) return text + ", not on USB";
    text += ", USB " + bridge.usbPort;
    // serial= cannot carry a comma (it ends the selector's first part), and an
    // '=' in it reads as a second key: such a serial is only shown, and the
    // value names the port.
    if (!bridge.serial.empty())
        text += ", serial " + bridge.serial +
                (bridge.serial.find_first_of(",=") == std::string::npos ? "" : " (not for serial=)");
    return text + ", " + Chips(bridge);
}

}  // namespace

std::vector<ListedBridge> PresentBridges() {
    std::vector<ListedBridge> bridges;
    if (platform::HasBridgeDriver()) {
        for (const DriverInterface& found : ListDriverInterfaces()) {
            ListedBridge& bridge = bridges.emplace_back();
            bridge.value = kDriverPrefix + found.instanceId;
            bridge.instanceId = found.instanceId;
            bridge.devicePath = found.devicePath;
            bridge.inUse = BridgeLockHeld(found.devicePath);
        }
    }
    for (ListedBridge& adapter : platform::ListHostAdapters()) bridges.push_back(std::move(adapter));
    return bridges;
}

// The value goes last, after the padding, so that a value copied to the
// line's end carries no spaces.
std::string BridgeListText(const std::vector<ListedBridge>& bridges) {
    if (bridges.empty()) return "No bridge found.\n";
    std::vector<std::string> described;
    std::size_t width = 0;
    for (const ListedBridge& bridge : bridges) {
        described.push_back(Identity(bridge) + ", " + Holder(bridge.inUse));
        width = std::max(width, described.back().size());
    }
    std::string text;
    for (std::size_t i = 0; i < bridges.size(); ++i)
        text += described[i] + std::string(width - described[i].size() + 2, ' ') + bridges[i].value + "\n";
    return text;
}

std::string BridgeListJson(const std::vector<ListedBridge>& bridges) {
    Json list = Json::array();
    for (const ListedBridge& bridge : bridges) {
        Json entry = {{"value", bridge.value}, {"inUse", bridge.inUse ? Json(*bridge.inUse) : Json(nullptr)}};
        if (IsDriverInterface(bridge)) {
            entry["instanceId"] = bridge.instanceId;
            entry["devicePath"] = bridge.devicePath;
        } else {
            entry["adapter"] = bridge.adapterName;
            entry["device"] = bridge.node;
            entry["usbPort"] = text::TextOrNull(bridge.usbPort);
            entry["serial"] = text::TextOrNull(bridge.serial);
            // gpioChip and gpioLines name the one chip that reset=LINE finds, or are null.
            const bool oneChip = bridge.gpioChips.size() == 1;
            entry["gpioChip"] = oneChip ? Json(bridge.gpioChips.front().name) : Json(nullptr);
            entry["gpioLines"] =
                oneChip && bridge.gpioChips.front().lines ? Json(*bridge.gpioChips.front().lines) : Json(nullptr);
            Json chips = Json::array();
            for (const platform::ListedGpioChip& chip : bridge.gpioChips) chips.push_back(chip.name);
            entry["gpioChips"] = chips;
        }
        list.push_back(entry);
    }
    // Names read from sysfs and SetupAPI are bytes, not necessarily UTF-8.
    return Json{{"bridges", list}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tervane
