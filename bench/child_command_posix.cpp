// SPDX-License-Identifier: Apache-2.0
#include "child_command.h"

#include <cstring>

// Copies the environment entry by entry and builds the null-ended pointer arrays over the object's
// own strings, which must therefore stay unchanged for as long as the pointers are used.
extern char** environ;

namespace tervane::bench {
namespace {

constexpr char kBridgeVariable[] = "TERVANE_BRIDGE=";

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildCommand::ChildCommand(std::vector<std::string> words, const std::string& bridge) : words_(std::move(words)) {
    // The compared length drops the literal's ending null but keeps the "=", so an entry such as
    // TERVANE_BRIDGE_X=1 is kept.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kBridgeVariable, sizeof kBridgeVariable - 1) != 0) environment_.emplace_back(*entry);
    if (!bridge.empty()) environment_.push_back(kBridgeVariable + bridge);
    argv_ = NullTerminated(words_);
    // Taken after the last push_back, which could move the strings and leave the pointers
    // dangling.
    envp_ = NullTerminated(environment_);
}

}  // namespace tervane::bench
