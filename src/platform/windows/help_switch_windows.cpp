// SPDX-License-Identifier: Apache-2.0
#include "platform/help_switch.h"

#include <cstring>

namespace tervane::platform {

// True only for exactly "/?"; argument must not be null, since strcmp reads it.
bool IsSystemHelpSwitch(const char* argument) { return std::strcmp(argument, "/?") == 0; }

}  // namespace tervane::platform
