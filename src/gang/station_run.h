// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-gang --station: the slots, their watches and runs, the view, the
// JSON lines as each board ends, and the closing summary.

#include "gang/gang_command_line.h"
#include "gang/gang_hold.h"

namespace tervane::gang {

// Runs the station on what PrepareGang took. Returns the exit status: 0 when
// every board passed, 1 when any did not (or a JSON line could not be
// written).
int RunTervaneStation(const GangOptions& options, GangHold& hold);

}  // namespace tervane::gang
