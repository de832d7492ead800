// SPDX-License-Identifier: Apache-2.0
#include "support/in_process_run.h"

#include "console/progress_bar.h"

namespace tervane::testing {

// Calls a program's entry point with an argv that borrows the strings in words, after resetting
// the shared progress bar columns an earlier run may have moved.
int RunInProcess(ProgramEntry entry, const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    ProgressBar& bar = TheProgressBar();
    bar.lastFilledColumn = 1;
    bar.lastFailureColumn = 0;
    return entry(static_cast<int>(argv.size()), argv.data());
}

}  // namespace tervane::testing
