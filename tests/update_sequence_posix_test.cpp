// A whole run whose bootloader file opens but cannot be read: a directory
// does so on POSIX, whereas Windows refuses to open one.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bridge/bridge_device.h"
#include "driver/run.h"
#include "support/fake_bridge.h"
#include "support/recording_console.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

TEST(UpdateRunFiles, ShortBootloaderReadGoesThroughTheCleanup) {
    testing::TempDir dir;
    testing::VirtualClock clock;
    testing::RecordingConsole console{80, 3};
    std::unique_ptr<sim::SimBoard> board = testing::OpenBoard(dir.File("flash.bin"));
    // Loaded whole before the bootloader file is opened; nothing reads it further.
    const std::string image = dir.File("fw.sfs");
    std::ofstream(image, std::ios::binary) << "SFSE";

    const std::vector<std::string> words = {"tervane", "-s", image, "-b", dir.Path()};
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    testing::ScopedBridge bridge(*board, false);
    EXPECT_EQ(RunTervane(static_cast<int>(argv.size()), argv.data()), 1);
    EXPECT_EQ(console.Stderr(), "\n\nERROR: Failed to read the bootloader file\n");
    EXPECT_EQ(console.KeyReads(), 1);
    EXPECT_FALSE(BridgeOpened());
}

}  // namespace
}  // namespace tervane
