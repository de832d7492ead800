// The bridges a POSIX build can open. Each backend adds its row here.

#include "platform/bridge_backends.h"
#include "platform/posix/unix_bridge.h"

namespace tervane::platform {

std::span<const BridgeBackend> BridgeBackends() {
    static constexpr BridgeBackend kBackends[] = {
        {"unix:", &OpenUnixBridge},
    };
    return kBackends;
}

}  // namespace tervane::platform
