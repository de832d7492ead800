// SPDX-License-Identifier: Apache-2.0
// The real tervane program, run as a user would, against the simulated board.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/result_codes.h"
#include "sim_board.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/tool_text.h"

namespace tervane::testing {
namespace {

// Runs the program twice as separate processes. The board's state passes between them only through
// flash.bin, which is why the second run can pick the partition that the first left inactive.
TEST(UpdateProcess, UpdatesTheOtherPartitionAndReadsTheVersionBack) {
    TempDir dir;
    // Later steps depend on these files, so a failed build stops the test here instead of showing
    // up as a confusing update error.
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0,latency=0";

    // No image named: the listing finds fw.sfs; iflash.bin is the default bootloader.
    const ToolRun first = RunTool(TERVANE_BINARY, {"-c"}, dir.Path(), bridge.c_str());
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Opening Firmware Image file:fw.sfs\n"), std::string::npos);
    EXPECT_NE(first.out.find("Read firmware version : [3.1.4.15]\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "");

    // Same image, this time named on the command line, so both ways of choosing it are covered.
    const ToolRun second = RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str());
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("\n\nUpdating partition [0]\n"), std::string::npos);

    // Opens the flash file in the test's own process, after both runs have ended, to check the
    // stored result and not just the printed text.
    EXPECT_EQ(OpenBoard(dir.File("flash.bin"))->ActivePartition(), 0);
}

// The directory is empty and no bridge is set, so several things could fail. Expecting the bus
// error alone fixes the order: the bus is opened before any file is looked for.
TEST(UpdateProcess, BusErrorComesFirstWithoutBridgeOrFiles) {
    TempDir dir;
    const ToolRun run = RunTool(TERVANE_BINARY, {"-c"}, dir.Path(), nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\n\nERROR: Cannot open I2C interface. Error Number: -1\n");
    EXPECT_EQ(run.out, "Velmora I2C firmware update demo tool\n\n");
}

// Neither goes through the cleanup: without -c, that would ask for a key.
TEST(UpdateProcess, FileThatCannotBeOpenedEndsTheRunAtOnce) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "8k"}, dir.Path(), nullptr).status, 0);
    // Taken from the file on disk because the tool prints this size and the padded image is not
    // simply 8k long.
    const std::string imageBytes = std::to_string(std::filesystem::file_size(dir.File("fw.sfs")));
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0,latency=0";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    // The image is opened and read before the bootloader, so the second case needs a good image
    // and its output has two more lines than the first.
    const Case cases[] = {
        {"image", {"-s", "none.sfs"}, std::string(kBanner) + "Opening Firmware Image file:none.sfs\n",
         "\n\nERROR: Opening of firmware image file failed[path:none.sfs].\n"},
        {"bootloader", {"fw.sfs", "-b", "none.bin"},
         std::string(kBanner) + "Opening Firmware Image file:fw.sfs\nReading Firmware Image file of size:" +
             imageBytes + "\nOpening Bootloader file:none.bin\n",
         "\n\nERROR: Opening of bootloader file failed [path:none.bin].\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(TERVANE_BINARY, c.arguments, dir.Path(), bridge.c_str());
        EXPECT_EQ(run.status, 1);
        // An exact match: a key prompt from the cleanup would appear in this stream and fail the
        // test.
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A POSIX exit status keeps the low 8 bits of the result code.
TEST(UpdateProcess, FailedUpdateExitsWithTheLowBitsOfItsCode) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(dir.File("garbage.sfs"), std::ios::binary) << std::string(10000, 'Z');
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0,latency=0";
    const ToolRun run = RunTool(TERVANE_BINARY, {"-c", "garbage.sfs"}, dir.Path(), bridge.c_str());
    EXPECT_EQ(run.err, "\n\nERROR: Invalid Firmware Image.\n");
    // The image is rejected only after the transfer stage has begun, so this heading appears
    // although the run fails.
    EXPECT_NE(run.out.find("\nStart transferring image \n"), std::string::npos) << run.out;
    // Result codes are negative, so the mask gives 256 plus the code: -115, for example, would
    // arrive as 141.
    EXPECT_EQ(run.status, ZRERR_INVALID_IMAGE & 0xFF);  // 142
}

}  // namespace
}  // namespace tervane::testing
