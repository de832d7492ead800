// SPDX-License-Identifier: Apache-2.0
#include "platform/help_switch.h"

namespace tervane::platform {

bool IsSystemHelpSwitch(const char*) { return false; }

}  // namespace tervane::platform
