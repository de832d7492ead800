#include "driver/run.h"

#include "driver/command_line.h"
#include "driver/run_setup.h"
#include "driver/update_sequence.h"

namespace tervane {

int RunTervane(int argc, const char* const* argv) {
    Run run;
    const int status = ParseCommandLine(argc, argv, &run.options);
    if (status >= 0) return status;
    switch (SetUpRun(run)) {
        case SetupOutcome::kExitAtOnce:
            return 1;
        case SetupOutcome::kCleanupAndExit:
            return CleanUpRun(run, 1);
        case SetupOutcome::kReady:
            break;
    }
    return CleanUpRun(run, RunUpdateSequence(run));
}

}  // namespace tervane
