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

std::string Identity(const ListedBridge& bridge) {
    if (IsDriverInterface(bridge))
        return "instance ID " + bridge.instanceId + ", device path " + bridge.devicePath;
    std::string text = (bridge.adapterName.empty() ? "" : bridge.adapterName + ", ") + bridge.node;
    if (bridge.usbPort.empty()) return text + ", not on USB";
    text += ", USB " + bridge.usbPort;
    if (!bridge.serial.empty()) text += ", serial " + bridge.serial;
    if (bridge.gpioChip.empty()) return text + ", no GPIO chip";
    text += ", " + bridge.gpioChip;
    if (bridge.gpioLines) text += " (" + std::to_string(*bridge.gpioLines) + " lines)";
    return text;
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

std::string BridgeListText(const std::vector<ListedBridge>& bridges) {
    if (bridges.empty()) return "No bridge found.\n";
    std::size_t width = 0;
    for (const ListedBridge& bridge : bridges) width = std::max(width, bridge.value.size());
    std::string text;
    for (const ListedBridge& bridge : bridges)
        text += bridge.value + std::string(width - bridge.value.size() + 2, ' ') + Identity(bridge) + ", " +
                Holder(bridge.inUse) + "\n";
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
            entry["gpioChip"] = text::TextOrNull(bridge.gpioChip);
            entry["gpioLines"] = bridge.gpioLines ? Json(*bridge.gpioLines) : Json(nullptr);
        }
        list.push_back(entry);
    }
    // Names read from sysfs and SetupAPI are bytes, not necessarily UTF-8.
    return Json{{"bridges", list}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tervane
