// SPDX-License-Identifier: Apache-2.0
// The bridges a POSIX build can open. Each backend adds its row here.

#include "platform/bridge_backends.h"
#include "platform/posix/i2c_bridge.h"
#include "platform/posix/unix_bridge.h"
#include "sim_board.h"

namespace tervane::platform {
namespace {

std::unique_ptr<BridgeConnection> OpenI2c(const std::string& rest, std::string* error) {
    return OpenI2cBridge(rest, error, RealI2cSystem());
}

const BridgeBackend kBackends[] = {
    {"sim:", &sim::OpenSimBridge, &sim::CheckSimValue},
    {"i2c:", &OpenI2c, &CheckI2cValue},
    {"unix:", &OpenUnixBridge, &CheckUnixValue},
};

}  // namespace

std::span<const BridgeBackend> BridgeBackends() {
    return kBackends;
}

}  // namespace tervane::platform
