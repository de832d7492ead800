// SPDX-License-Identifier: Apache-2.0
#pragma once
// One run of tervane-info: bootloader, readout of the flash, reboot and
// the running firmware's version, then the report.

namespace tervane {

// Returns the process exit status: 0 when the board was read.
int RunTervaneInfo(int argc, const char* const* argv);

}  // namespace tervane
