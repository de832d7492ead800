// SPDX-License-Identifier: Apache-2.0
// The bridges a Windows build can open besides the installed driver. Each
// backend adds its row here.

#include "platform/bridge_backends.h"
#include "sim_board.h"

namespace tervane::platform {
namespace {

const BridgeBackend kBackends[] = {
    {"sim:", &sim::OpenSimBridge, &sim::CheckSimValue},
};

}  // namespace

std::span<const BridgeBackend> BridgeBackends() {
    return kBackends;
}

}  // namespace tervane::platform
