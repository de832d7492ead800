// SPDX-License-Identifier: Apache-2.0
#pragma once
// One run per bridge interface: a named mutex derived from the interface's
// device path, taken without waiting before the first control call and held
// until the bridge is closed. A run that ends without closing loses it with
// its process.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/device_interface.h"

namespace tervane {

enum class BridgeLock { kTaken, kHeld, kFailed };

// The mutex's name: in the global namespace, so that runs in other sessions
// see it too, and the same for any spelling of the path's case.
std::string BridgeLockName(const std::string& devicePath);

// Waits up to waitMs for the mutex. On kTaken, *lock holds it for
// ReleaseBridgeLock.
BridgeLock TakeBridgeLock(const std::string& devicePath, std::uint32_t waitMs, platform::Handle* lock);
void ReleaseBridgeLock(platform::Handle lock);

// Whether another run holds the bridge now, found by taking the lock and
// giving it back at once; empty when that cannot be told.
std::optional<bool> BridgeLockHeld(const std::string& devicePath);

}  // namespace tervane
