// SPDX-License-Identifier: Apache-2.0
#pragma once
// The name this computer goes by on its network.

#include <string>

namespace tervane::platform {

// Empty when the system does not say.
std::string HostName();

}  // namespace tervane::platform
