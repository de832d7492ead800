// The bridges a POSIX build can open. Each backend adds its row here.

#include "platform/bridge_backends.h"

namespace tervane::platform {

std::span<const BridgeBackend> BridgeBackends() {
    return {};
}

}  // namespace tervane::platform
