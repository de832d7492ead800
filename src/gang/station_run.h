// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-gang --station: the slots, their watches and runs, the view, the
// JSON lines as each board ends, and the closing summary.

#include "gang/gang_command_line.h"

namespace tervane::gang {

// Returns the exit status: 0 when every board passed, 1 when any did not
// (or the JSON lines could not be written), 2 when the station cannot start.
int RunTervaneStation(const GangOptions& options);

}  // namespace tervane::gang
