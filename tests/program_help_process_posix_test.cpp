// SPDX-License-Identifier: Apache-2.0
// Every program, run as a user would, answers a request for help or for its
// version and ends there: nothing opened, nothing written but the answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/tool_text.h"
#include "version.h"

namespace tervane::testing {
namespace {

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(ProgramHelp, EveryProgramAnswersHelpAndVersionWithNothingOpened) {
    struct Program {
        const char* name;
        const char* binary;
        std::string helpStart;
    };
    const Program programs[] = {
        {"tervane", TERVANE_BINARY, std::string(kBanner) + kUsage},
        {"tervane-info", TERVANE_INFO_BINARY, "Usage: tervane-info "},
        {"tervane-gang", TERVANE_GANG_BINARY, "Usage: tervane-gang "},
        {"sfsimage", SFSIMAGE_BINARY, "usage: sfsimage "},
        {"sim-board-server", SIM_BOARD_SERVER_BINARY, "usage: sim-board-server "},
    };
    for (const Program& program : programs) {
        for (const char* flag : {"-h", "--help", "--version"}) {
            SCOPED_TRACE(std::string(program.name) + " " + flag);
            const TempDir dir;
            // An image to find and a board to write, were the run to go on.
            std::ofstream(dir.File("image.sfs")) << "not an image";
            const ScopedEnvironment events("TERVANE_EVENTS", dir.File("events.jsonl").c_str());
            const std::string bridge = "sim:" + dir.File("flash.bin");
            const ToolRun run = RunTool(program.binary, {flag}, dir.Path(), bridge.c_str());
            EXPECT_EQ(run.status, 0);
            if (std::string(flag) == "--version") {
                EXPECT_EQ(run.out, std::string(program.name) + " " + kVersion + "\n");
            } else if (std::string(program.name) == "tervane") {
                EXPECT_EQ(run.out, program.helpStart);
            } else {
                EXPECT_TRUE(run.out.starts_with(program.helpStart)) << run.out;
            }
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"image.sfs"});
        }
    }
}

}  // namespace
}  // namespace tervane::testing
