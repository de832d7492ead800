// SPDX-License-Identifier: Apache-2.0
// The events file of the real tervane program, run as a rig runs it: the
// variable in its environment, the bridge it names in the start line, and
// what the program prints the same as without the variable.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

// Times differ from run to run on the real clock; nothing else may.
std::string WithoutTimes(const std::string& text) {
    return std::regex_replace(text, std::regex(": [0-9]+ ms"), ": # ms");
}

TEST(RunEventsProcess, RigFollowsTheRunAndSeesTheSameOutput) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "20k", "--fw-version", "2.7.1.8"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0,latency=0";
    // Each run starts on an erased flash and so writes partition 1.
    const auto run = [&](const char* events) {
        std::remove(dir.File("flash.bin").c_str());
        ScopedEnvironment variable("TERVANE_EVENTS", events);
        return RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str());
    };

    const ToolRun without = run(nullptr);
    ASSERT_EQ(without.status, 0) << without.out << without.err;
    const ToolRun with = run("events.jsonl");
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(WithoutTimes(with.out), WithoutTimes(without.out));
    EXPECT_EQ(with.err, without.err);

    std::ifstream in(dir.File("events.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "start");
    EXPECT_EQ(lines.front()["image"], "fw.sfs");
    EXPECT_EQ(lines.front()["bridge"], bridge);
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["pass"], true);
    EXPECT_EQ(lines.back()["firmwareVersion"], "2.7.1.8");
    EXPECT_EQ(lines.back()["partition"], 1);
}

}  // namespace
}  // namespace tervane::testing
