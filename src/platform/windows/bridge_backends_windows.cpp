// The bridges a Windows build can open besides the installed driver. Each
// backend adds its row here.

#include "platform/bridge_backends.h"

namespace tervane::platform {

std::span<const BridgeBackend> BridgeBackends() {
    return {};
}

}  // namespace tervane::platform
