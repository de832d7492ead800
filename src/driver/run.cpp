// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

#include <cstdlib>

#include "driver/command_line.h"
#include "driver/run_events.h"
#include "driver/run_setup.h"
#include "driver/update_sequence.h"

namespace tervane {

// Carries one run from its arguments to its exit status: parse, set up, update, clean up. Help and
// version leave before any event is written; after the start event, every way out writes an end
// event first.
int RunTervane(int argc, const char* const* argv) {
    RunEvents events(std::getenv("TERVANE_EVENTS"));
    Run run;
    const int status = ParseCommandLine(argc, argv, &run.options);
    if (status == 0) return status;  // help or version: no run to record
    // Has to follow the parsing, which settles the image path that the start event reports.
    events.Start(run.options.imagePath, std::getenv("TERVANE_BRIDGE"));
    if (status > 0) {
        events.End(status, run.status);
        return status;
    }
    switch (SetUpRun(run)) {
        case SetupOutcome::kExitAtOnce:
            events.End(kRunNeverBegan, run.status);
            return kRunNeverBegan;
        case SetupOutcome::kCleanupAndExit:
            events.End(kRunNeverBegan, run.status);
            // Differs from the case above only in passing through CleanUpRun.
            return CleanUpRun(run, kRunNeverBegan);
        case SetupOutcome::kReady:
            break;
    }
    const ResultCode result = RunUpdateSequence(run);
    events.End(result, run.status);
    return CleanUpRun(run, result);
}

}  // namespace tervane
