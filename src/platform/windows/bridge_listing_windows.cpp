// SPDX-License-Identifier: Apache-2.0
// On Windows every bridge is an interface of the bridge driver: there are no
// adapters besides them to list.

#include "platform/bridge_listing.h"

namespace tervane::platform {

std::vector<ListedBridge> ListHostAdapters() { return {}; }

}  // namespace tervane::platform
