// SPDX-License-Identifier: Apache-2.0
#pragma once
// One run of the tool, from the command line to the exit status.

namespace tervane {

// Returns the process exit status (the full result code).
int RunTervane(int argc, const char* const* argv);

}  // namespace tervane
