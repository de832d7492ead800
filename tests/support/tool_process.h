// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs the real tervane program as a child process, the way a user would.

#include <string>
#include <vector>

namespace tervane::testing {

struct ToolRun {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs program with args in directory dir, standard input empty, with this
// process's environment except TERVANE_BRIDGE: set to bridge, or unset when
// bridge is null.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                const char* bridge);

}  // namespace tervane::testing
