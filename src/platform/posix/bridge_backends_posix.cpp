// The bridges a POSIX build can open. Each backend adds its row here.

#include "platform/bridge_backends.h"
#include "sim_board.h"

namespace tervane::platform {

std::span<const BridgeBackend> BridgeBackends() {
    static const BridgeBackend kBackends[] = {
        {"sim:", &sim::OpenSimBridge},
    };
    return kBackends;
}

}  // namespace tervane::platform
