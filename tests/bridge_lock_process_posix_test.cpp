// SPDX-License-Identifier: Apache-2.0
// One run per bridge, between real tervane processes: two runs started
// together on one simulated board, at a modelled bus rate so that the first
// still holds the board when the second opens it.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sim_board.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/tool_text.h"

namespace tervane::testing {
namespace {

constexpr char kPassRow[] = "  ########     ###     ######   ######  \n";

TEST(BridgeLockProcess, TwoRunsOnOneBoardOnePassesTheOtherIsRefusedUntouched) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "60k", "--fw-version", "2.7.1.8"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    const std::string bridge = "sim:" + dir.File("flash.bin") + ",bus=400k";

    ToolRun runs[2];
    std::thread first([&] { runs[0] = RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str()); });
    std::thread second([&] { runs[1] = RunTool(TERVANE_BINARY, {"-c", "fw.sfs"}, dir.Path(), bridge.c_str()); });
    first.join();
    second.join();

    const int winner = runs[0].status == 0 ? 0 : 1;
    const ToolRun& passed = runs[winner];
    const ToolRun& refused = runs[1 - winner];
    EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
    EXPECT_NE(passed.out.find(kPassRow), std::string::npos) << passed.out;
    EXPECT_EQ(passed.err, "");

    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.out, kBanner) << "nothing but the banner: the refused run reached no board";
    EXPECT_EQ(refused.err, "TERVANE_BRIDGE: sim: flash file '" + dir.File("flash.bin") +
                               "' is in use by another run\n\n\nERROR: Cannot open I2C interface. Error Number: -1\n");

    // One committed image, and it boots.
    std::unique_ptr<sim::SimBoard> board = OpenBoard(dir.File("flash.bin"));
    EXPECT_EQ(board->ActivePartition(), 1);
    EXPECT_EQ(board->BootAndReadVersion(), (sim::FirmwareVersion{2, 7, 1, 8}));
}

}  // namespace
}  // namespace tervane::testing
