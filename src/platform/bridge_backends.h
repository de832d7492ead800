// SPDX-License-Identifier: Apache-2.0
#pragma once
// The table of bridge backends that this platform's build offers.

#include <span>

#include "platform/bridge_connection.h"

namespace tervane::platform {

std::span<const BridgeBackend> BridgeBackends();

}  // namespace tervane::platform
