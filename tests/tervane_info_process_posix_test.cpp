// SPDX-License-Identifier: Apache-2.0
// The real tervane-info program, run as a user would.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "version.h"

namespace tervane::testing {
namespace {

// Binary mode keeps the bytes as stored; a file that cannot be opened gives an empty string, not
// an error.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(InfoProcess, ReadsTheSimulatedBoardAfterAnUpdateWithoutChangingIt) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    // Both runs get this one string with the flash file's full path, so the readout opens the
    // flash that the update left behind in another process.
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0";
    ASSERT_EQ(RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str()).status, 0);
    const std::string flash = Contents(dir.File("flash.bin"));

    const ToolRun run = RunTool(TERVANE_INFO_BINARY, {"--json", "-s", "fw.sfs"}, dir.Path(), bridge.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    // With exceptions turned off, bad JSON gives a discarded value, so the next line can fail with
    // the program's own output as its message.
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << run.out;
    EXPECT_EQ(document["partitions"][1]["active"], true);
    EXPECT_EQ(document["partitions"][1]["firmwareVersion"], "3.1.4.15");
    EXPECT_EQ(document["running"]["firmwareVersion"], "3.1.4.15");
    // The update went to partition 1, as asserted above, so partition 0 is the next target; an
    // image of the version already running still counts as an update.
    EXPECT_EQ(document["image"]["wouldUpdate"], true);
    EXPECT_EQ(document["image"]["targetPartition"], 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both flash contents.
    EXPECT_TRUE(Contents(dir.File("flash.bin")) == flash) << "the readout changed the flash file";
}

TEST(InfoProcess, EndsBeforeTheBoardOnItsOwnCommandLineAndWithoutABridge) {
    const TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* outStart;
        const char* errStart;
    };
    // The table below keeps a plain pointer into this string, so it has to outlive the table.
    const std::string versionLine = std::string("tervane-info ") + kVersion + "\n";
    const Case cases[] = {
        {"-h", {"-h", "--bogus"}, 0, "Usage: tervane-info [-s IMAGE] [-b BOOTLOADER] [-d] [--json] [--version] [-h | --help]\n", ""},
        {"--version", {"--version", "--bogus"}, 0, versionLine.c_str(), ""},
        {"an unknown option", {"--bogus"}, 1, "", "\n\nERROR: Unknown option: --bogus\nUsage: tervane-info"},
        {"-s without its value", {"-s"}, 1, "", "\n\nERROR: Missing sfs path parameter.\n"},
        {"no bridge", {"--json"}, 1, "", "\n\nERROR: Cannot open I2C interface. Error Number: -1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(TERVANE_INFO_BINARY, c.arguments, dir.Path(), nullptr);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out;
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << run.err;
        // Rows whose whole output is known: nothing more may follow it.
        if (c.outStart[0] == '\0' || c.arguments[0] == "--version") {
            // An empty outStart is a prefix of any output, so for those rows this equality is what
            // demands silence on standard output.
            EXPECT_EQ(run.out, c.outStart);
        }
    }
}

}  // namespace
}  // namespace tervane::testing
