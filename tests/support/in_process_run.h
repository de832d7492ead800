// SPDX-License-Identifier: Apache-2.0
#pragma once
// A program's entry point run in this test process as a fresh process would
// start it: the arguments as an argv, and the progress bar's columns as they
// are when a process starts.

#include <string>
#include <vector>

namespace tervane::testing {

using ProgramEntry = int (*)(int argc, const char* const* argv);

int RunInProcess(ProgramEntry entry, const std::vector<std::string>& words);

}  // namespace tervane::testing
