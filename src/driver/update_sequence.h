// SPDX-License-Identifier: Apache-2.0
#pragma once
// The body of a run: reset, bootloader download, preparation and summary,
// the pages under the progress bar, commit, reboot, version check, banner and
// timings; and the common cleanup that every run ends with.

#include <cstdint>

#include "console/result_codes.h"
#include "driver/run_setup.h"

namespace tervane {

// Resets the DSP (or asks the user to) and downloads the bootloader; start
// gets the time just after the reset. A failure is reported before it is returned.
ResultCode StartBootloader(const Run& run, std::int32_t* start);
// The reset that boots the firmware: a pulse, or the request to reset by hand.
void RebootDsp(bool manualReset);

// Runs the update on a run whose files are in memory; returns its result.
ResultCode RunUpdateSequence(Run& run);

// Releases what the run holds, closes the bus and any open file, waits for a
// key unless "-c" was given, and returns the exit status.
int CleanUpRun(Run& run, int exitStatus);

}  // namespace tervane
