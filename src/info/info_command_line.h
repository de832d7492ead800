// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line of tervane-info: the bootloader, an image to check, the
// manual reset and the output form.

#include "driver/command_line.h"

namespace tervane {

struct InfoOptions {
    RunOptions run;  // imagePath and imageGiven only with -s; never a key prompt
    bool json = false;
    bool list = false;  // list the bridges present in place of the readout
    bool watch = false; // say each time the board comes or goes, until ended
};

// Returns -1 when the readout goes on, otherwise the exit status to end with
// at once (help or version, an over-long path, a missing value, an unknown option).
int ParseInfoCommandLine(int argc, const char* const* argv, InfoOptions* options);

}  // namespace tervane
