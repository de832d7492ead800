// SPDX-License-Identifier: Apache-2.0
// The simulated board in a slot: nothing acknowledged while its presence
// file is missing, the reset line answering all the same, and a board put in
// afresh powering up from what its flash file holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/bridge_device.h"
#include "bootloader_file.h"
#include "protocol/dsp_registers.h"
#include "support/sim_host.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

constexpr std::uint32_t kPartitionBytes = 64 * 1024;

class SimPresence : public ::testing::Test {
protected:
    sim::BoardOptions Options() const {
        sim::BoardOptions options;
        options.partitionBytes = kPartitionBytes;
        options.presentPath = present;
        return options;
    }
    void PutIn() { std::ofstream(present).put('\n'); }
    void TakeOut() { std::filesystem::remove(present); }
    static bool ResetLineAnswers(sim::SimBoard& board) {
        const std::uint8_t low[] = {kGpioResetCommand, kGpioResetLine, kGpioLevelLow};
        return board.Control(platform::kIoctlGpioWrite, low, sizeof low, nullptr, 0, nullptr);
    }

    VirtualClock clock;
    TempDir dir;
    std::string flash = dir.File("flash.bin");
    std::string present = dir.File("slot.present");
};

TEST_F(SimPresence, OutOfItsSlotNothingIsAcknowledgedButTheResetLineAnswers) {
    auto board = OpenBoard(flash, Options());
    SimHost host(*board);
    EXPECT_FALSE(host.Read(kRegMailbox));
    EXPECT_FALSE(host.WriteWord(kRegMailbox, 0));
    EXPECT_TRUE(ResetLineAnswers(*board));
    EXPECT_TRUE(board->OutOfSlot());
    EXPECT_EQ(board->Counters().failedTransfers, 2u);

    PutIn();
    EXPECT_EQ(host.Read(kRegMailbox), kStatusReady) << "powered up in the boot code";
    EXPECT_FALSE(board->OutOfSlot());
    TakeOut();
    EXPECT_FALSE(host.Read(kRegMailbox));
    EXPECT_TRUE(board->PoweredOff());
}

TEST_F(SimPresence, ABoardPutInAfreshBootsWhatItsFlashFileHoldsNow) {
    sim::ImageLayout oldLayout, newLayout;
    const std::vector<std::uint8_t> old = SmallImage(3000, 1, &oldLayout);
    const std::vector<std::uint8_t> image = SmallImage(3000, 2, &newLayout);
    MakeFlashFile(flash, kPartitionBytes, old, {});
    PutIn();
    auto board = OpenBoard(flash, Options());
    {
        SimHost host(*board);
        ASSERT_EQ(host.Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes)), kMailboxIdle);
        // Pulled with the bootloader running: it is gone from RAM when the board comes back.
        TakeOut();
        EXPECT_FALSE(host.Read(kRegMailbox));
        PutIn();
        EXPECT_EQ(host.Read(kRegMailbox), kStatusReady);
    }
    EXPECT_EQ(board->BootAndReadVersion(), (sim::FirmwareVersion{1, 0, 0, 0}));

    // Another board goes into the slot: its flash is what the file holds when it is put in.
    TakeOut();
    SimHost(*board).Read(kRegMailbox);
    MakeFlashFile(flash, kPartitionBytes, image, {});
    PutIn();
    EXPECT_EQ(board->BootAndReadVersion(), (sim::FirmwareVersion{2, 0, 0, 0}));
}

}  // namespace
}  // namespace tervane::testing
