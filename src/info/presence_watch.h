// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-info --watch: looks at the bridge's slot a few times a second and
// says each time the board comes or goes, or the bridge goes or comes back.
// Each look opens the bridge, reads register 0 once and closes it again, so
// that the bridge is free for an update between looks.

#include <string>

#include "info/presence.h"

namespace tervane {

// One look at the bridge this run names; why says what kept it from opening.
Probe ProbeBridge(std::string* why);

// Looks at the slot until the process is ended, printing one line at each
// change. Returns only when a line could not be written (a full disk): a
// watch whose news is lost would be blind, so it ends and is started again.
void WatchPresence();

}  // namespace tervane
