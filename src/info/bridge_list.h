// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-info --list: every bridge present, one line each or one JSON
// document, with the TERVANE_BRIDGE value that selects it. Nothing is opened
// for writing and no control call is sent.

#include <string>
#include <vector>

#include "platform/bridge_listing.h"

namespace tervane {

// The driver's interfaces (where the driver serves) and the host's adapters.
std::vector<platform::ListedBridge> PresentBridges();

std::string BridgeListText(const std::vector<platform::ListedBridge>& bridges);
std::string BridgeListJson(const std::vector<platform::ListedBridge>& bridges);

}  // namespace tervane
