// The real tervane program, run as a user would, against the simulated board.

#include <gtest/gtest.h>

#include "sim_board.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

TEST(UpdateProcess, UpdatesTheOtherPartitionAndReadsTheVersionBack) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=0";

    // No image named: the listing finds fw.sfs; iflash.bin is the default bootloader.
    const ToolRun first = RunTool(TERVANE_BINARY, {"-c"}, dir.Path(), bridge.c_str());
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Opening Firmware Image file:fw.sfs\n"), std::string::npos);
    EXPECT_NE(first.out.find("Read firmware version : [3.1.4.15]\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "");

    const ToolRun second = RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str());
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("\n\nUpdating partition [0]\n"), std::string::npos);

    EXPECT_EQ(OpenBoard(dir.File("flash.bin"))->ActivePartition(), 0);
}

TEST(UpdateProcess, BusErrorComesFirstWithoutBridgeOrFiles) {
    TempDir dir;
    const ToolRun run = RunTool(TERVANE_BINARY, {"-c"}, dir.Path(), nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\n\nERROR: Cannot open I2C interface. Error Number: -1\n");
    EXPECT_EQ(run.out, "Velmora I2C firmware update demo tool\n\n");
}

}  // namespace
}  // namespace tervane::testing
