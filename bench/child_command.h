// SPDX-License-Identifier: Apache-2.0
#pragma once
// A command for a child process of the benchmark, as posix_spawn takes it:
// its words, and this process's environment with TERVANE_BRIDGE replaced.

#include <string>
#include <vector>

namespace tervane::bench {

class ChildCommand {
public:
    // bridge empty: the child has no TERVANE_BRIDGE.
    ChildCommand(std::vector<std::string> words, const std::string& bridge);
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;

    const std::string& Program() const { return words_[0]; }
    char* const* Argv() { return argv_.data(); }
    char* const* Envp() { return envp_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace tervane::bench
