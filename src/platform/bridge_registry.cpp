// SPDX-License-Identifier: Apache-2.0
// The kinds of bridge this build can open, chosen by the prefix of a
// TERVANE_BRIDGE value. A backend that does not recognise its value declines
// with a one-line reason, and can say so without opening anything.

#include <cstring>
#include <span>

#include "platform/bridge_backends.h"
#include "platform/bridge_connection.h"

namespace tervane::platform {
namespace {

const BridgeBackend* FindBackend(const std::string& value) {
    for (const BridgeBackend& backend : BridgeBackends())
        if (value.compare(0, std::strlen(backend.prefix), backend.prefix) == 0) return &backend;
    return nullptr;
}

}  // namespace

bool IsKnownBridge(const std::string& value) { return FindBackend(value) != nullptr; }

std::string KnownBridgePrefixes() {
    std::string list;
    for (const BridgeBackend& backend : BridgeBackends()) {
        if (!list.empty()) list += ", ";
        list += backend.prefix;
    }
    return list;
}

bool CheckBridgeValue(const std::string& value, std::string* error) {
    if (ChoosesBridgeDriver(value)) return true;
    const BridgeBackend* backend = FindBackend(value);
    if (backend == nullptr) {
        *error = UnknownBridgeLine(value);
        return false;
    }
    return backend->check(value.substr(std::strlen(backend->prefix)), error);
}

std::string UnknownBridgeLine(const std::string& value) {
    return "unknown bridge '" + value + "' (this build knows " + KnownBridgePrefixes() + ")";
}

std::unique_ptr<BridgeConnection> OpenBridgeConnection(const std::string& value, std::string* error) {
    const BridgeBackend* backend = FindBackend(value);
    if (backend == nullptr) {
        *error = "unknown bridge '" + value + "'";
        return nullptr;
    }
    return backend->open(value.substr(std::strlen(backend->prefix)), error);
}

}  // namespace tervane::platform
