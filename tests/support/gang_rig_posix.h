// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the tests of the real tervane-gang share: a folder with an image and
// a bootloader, simulated boards' bridges, the gang's output files read back,
// and the runs still going.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tervane::testing {

std::string ReadFile(const std::string& path);
std::vector<nlohmann::json> JsonLines(const std::string& path);

// The processes still running whose TERVANE_EVENTS lies under folder.
int ProcessesWithEventsIn(const std::string& folder);

class GangRig : public ::testing::Test {
protected:
    void SetUp() override;

    // A simulated board with its own flash file, without wire time unless extra says.
    std::string Bridge(const std::string& flash, const std::string& extra = "") const;
    // The options every gang here is given: absolute paths, so that a single
    // run from this process's folder prints the same lines.
    std::vector<std::string> Gang(std::vector<std::string> more) const;
    // Starts tervane-gang with words, its output (standard output and error
    // together) to the file output.
    platform::ProcessHandle StartGang(const std::vector<std::string>& words, const std::string& output) const;
    // Whether board's events under logs show text.
    bool Reached(const std::string& logs, const std::string& board, const std::string& text) const;

    TempDir dir_;
};

}  // namespace tervane::testing
