// SPDX-License-Identifier: Apache-2.0
// The benchmark's gang row: its boards run as real tervane processes, each on
// a flash file of its own, and a board that fails is counted with its log.

#include <gtest/gtest.h>

#include <fstream>

#include "bench_images.h"
#include "bootloader_file.h"
#include "gang_run.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"

namespace tervane::bench {
namespace {

TEST(BenchGang, EveryBoardIsUpdatedOnItsOwnFlashAndFailuresAreCounted) {
    testing::TempDir dir;
    BenchImage image;
    std::string error;
    ASSERT_TRUE(WriteBenchImage(dir.File("fw.sfs"), 16u << 10, false, &image, &error)) << error;
    const std::vector<std::uint8_t> bootloader = sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes);
    std::ofstream(dir.File("iflash.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bootloader.data()), static_cast<std::streamsize>(bootloader.size()));
    GangSetup setup{TERVANE_BINARY, "", image.path, dir.File("iflash.bin"), dir.Path(), "bus=0,latency=0"};

    const GangMeasure gang = RunGang(setup, 3);
    EXPECT_EQ(gang.failed, 0) << gang.failure;
    EXPECT_EQ(gang.boards, 3);
    EXPECT_GT(gang.cpuSecondsPerBoard, 0);
    for (const char* flash : {"board-1.flash", "board-2.flash", "board-3.flash"})
        EXPECT_EQ(testing::OpenBoard(dir.File(flash))->ActivePartition(), 1) << flash;

    setup.bootloader = dir.File("none.bin");
    const GangMeasure refused = RunAlone(setup);
    EXPECT_EQ(refused.failed, 1);
    EXPECT_NE(refused.failure.find("Opening of bootloader file failed"), std::string::npos) << refused.failure;
}

}  // namespace
}  // namespace tervane::bench
