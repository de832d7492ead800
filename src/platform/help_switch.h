// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's own way of asking a console program for help, besides -h and
// --help: "/?" on Windows. Elsewhere there is none, and "/?" is an argument
// like any other.

namespace tervane::platform {

bool IsSystemHelpSwitch(const char* argument);

}  // namespace tervane::platform
